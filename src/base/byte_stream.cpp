/*
 * Moves bytes from coders into memory or a caller's function. Bytes are stored at next_ until it
 * meets end_; make_room() then doubles the vector or empties the fixed block. A memory sink starts
 * with both pointers null, so its first byte allocates.
 */
#include "base/byte_stream.h"

#include <cstring>

#include "base/failure.h"

namespace pyra {

namespace {
const char* const WRITE_FAILED = "< Encoder > cannot write to file";
}

void Byte_Sink::write(const uint8_t* bytes, size_t count) {
  while (count > 0) {
    if (next_ == end_) make_room();
    size_t room = static_cast<size_t>(end_ - next_);
    size_t part = count < room ? count : room;
    memcpy(next_, bytes, part);
    next_ += part;
    bytes += part;
    count -= part;
  }
}

// ------------------------------------------------------------- Memory_Sink

size_t Memory_Sink::size() const {
  return storage_.empty() ? 0 : static_cast<size_t>(next_ - storage_.data());
}

void Memory_Sink::make_room() {
  // Taken before the resize, which may move the storage and leave next_ dangling.
  const size_t used = size();
  try {
    storage_.resize(storage_.empty() ? 4096 : 2 * storage_.size());
  } catch (const std::bad_alloc&) {
    Error(Fault::memory, "coded stream");
  }
  next_ = storage_.data() + used;
  end_ = storage_.data() + storage_.size();
}

std::vector<uint8_t> Memory_Sink::take() {
  // Cuts off the unwritten tail: 5000 bytes put leave 8192 allocated, and 5000 are returned.
  storage_.resize(size());
  std::vector<uint8_t> bytes;
  bytes.swap(storage_);
  next_ = end_ = nullptr;
  return bytes;
}

// ----------------------------------------------------------- Callback_Sink

Callback_Sink::Callback_Sink(Write write, void* context)
    : write_(write), context_(context) {
  next_ = block_;
  end_ = block_ + sizeof block_;
}

void Callback_Sink::make_room() { flush(); }

void Callback_Sink::flush() {
  const size_t count = static_cast<size_t>(next_ - block_);
  // Reset before the call, so a refused block is not sent again by a later flush.
  next_ = block_;
  if (count > 0 && !write_(context_, block_, count))
    Error(Fault::io, WRITE_FAILED);
}

}  // namespace pyra
