// Where coders put their bytes and where decoders take them from. A sink or
// a source exposes a window of memory that the coder's inline steps fill or
// read a byte at a time; only when the window is used up does a virtual
// call flush it (to a growing buffer or a caller's function) or refill it.
// The library's sinks and sources are memory and callbacks only: a program
// that codes to files derives its own (apps/classic/raw_files.h). A sink
// that cannot grow fails with Fault::memory, one whose caller refuses the
// bytes with Fault::io.
#ifndef PYRA_BASE_BYTE_STREAM_H
#define PYRA_BASE_BYTE_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>  // EOF, the end of a source
#include <vector>

namespace pyra {

class Byte_Sink {
 public:
  virtual ~Byte_Sink() = default;
  Byte_Sink(const Byte_Sink&) = delete;
  Byte_Sink& operator=(const Byte_Sink&) = delete;

  void put(uint8_t byte) {
    if (next_ == end_) make_room();
    *next_++ = byte;
  }
  void write(const uint8_t* bytes, size_t count);
  // Hands on every byte put so far; a sink may be written to again after.
  virtual void flush() {}

 protected:
  Byte_Sink() = default;
  uint8_t* next_ = nullptr;
  uint8_t* end_ = nullptr;
  // Makes next_ < end_, flushing or growing as the sink does.
  virtual void make_room() = 0;
};

// A growing buffer in memory: the coded stream as one block.
class Memory_Sink final : public Byte_Sink {
 public:
  Memory_Sink() = default;
  size_t size() const;
  const uint8_t* data() const { return storage_.data(); }
  // The bytes put so far, as a vector of exactly that size.
  std::vector<uint8_t> take();

 private:
  std::vector<uint8_t> storage_;
  void make_room() override;
};

// Hands the bytes, in blocks, to a function of the caller that returns
// false on failure.
class Callback_Sink final : public Byte_Sink {
 public:
  using Write = bool (*)(void* context, const uint8_t* bytes, size_t count);
  Callback_Sink(Write write, void* context);
  void flush() override;

 private:
  Write write_;
  void* context_;
  uint8_t block_[1 << 16];
  void make_room() override;
};

// ------------------------------------------------------------------ sources

class Byte_Source {
 public:
  virtual ~Byte_Source() = default;
  Byte_Source(const Byte_Source&) = delete;
  Byte_Source& operator=(const Byte_Source&) = delete;

  // The next byte, or EOF past the end.
  int get() {
    if (next_ == end_ && !refill()) return EOF;
    return *next_++;
  }

 protected:
  Byte_Source() = default;
  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
  // Makes next_ < end_ and returns true, or returns false at the end.
  virtual bool refill() { return false; }
};

// A block of memory that stays the caller's and must outlive the source.
class Memory_Source final : public Byte_Source {
 public:
  Memory_Source(const uint8_t* data, size_t size) {
    next_ = data;
    end_ = data + size;
  }
};

}  // namespace pyra

#endif
