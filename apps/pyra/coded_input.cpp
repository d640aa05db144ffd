/*
 * Reads one input either at any offset, when it is a regular file, or front to back into memory,
 * when it is not. Open settles which of the two applies, and the other methods branch on it. Hold
 * then gathers the first bytes, from which Form_Of and Not_Coded_Reason tell what the input is.
 * For an input that is not a regular file, Read_At serves just what Hold has gathered, so Hold
 * must come first.
 */
#include "coded_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "pyra/pyra.h"
#include "run_basics.h"

namespace pyra_cli {

using pyra_files::Failed;
using pyra_files::Result;
using pyra_files::Status;

namespace {

// Reads up to `size` bytes at `offset`, or from where the descriptor is
// when `offset` is negative; fewer only at the end. -1 on failure.
long long Read_Fully(int fd, long long offset, uint8_t* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    // pread leaves the descriptor's position alone, while read moves it on; a pipe has no offsets
    // and needs the latter.
    const ssize_t read = offset < 0 ? ::read(fd, buffer + done, size - done)
                                    : pread(fd, buffer + done, size - done,
                                            static_cast<off_t>(offset + done));
    // A signal interrupted the call before any byte came, so it is tried again.
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return -1;
    if (read == 0) break;
    done += static_cast<size_t>(read);
  }
  return static_cast<long long>(done);
}

}  // namespace

Coded_Input::~Coded_Input() {
  if (owned_) close(fd_);
}

Result Coded_Input::Open(const std::string& path) {
  name_ = Shown(path);
  fd_ = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Returning before owned_ is set keeps the destructor from closing a descriptor that was not
  // opened.
  if (fd_ < 0) return Failed(Status::io, name_ + ": " + std::strerror(errno));
  owned_ = path != "-";
  struct stat status;
  if (fstat(fd_, &status) != 0) return Read_Error();
  if (S_ISDIR(status.st_mode))
    return Failed(Status::usage, name_ + ": is a folder, not a coded file");
  seekable_ = S_ISREG(status.st_mode);
  if (seekable_) {
    // Standard input may be a file a shell has already read into.
    const off_t at = lseek(fd_, 0, SEEK_CUR);
    // If 200 bytes of a 1000-byte file were already consumed, start_ is 200 and size_ 800; offsets
    // elsewhere in the class count from start_.
    start_ = at > 0 ? static_cast<uint64_t>(at) : 0;
    const uint64_t length = static_cast<uint64_t>(status.st_size);
    size_ = length > start_ ? length - start_ : 0;
  }
  return {};
}

// Uses errno, so call it straight after the failing call, before anything else can change it.
Result Coded_Input::Read_Error() const {
  return Failed(Status::io, name_ + ": read error: " + std::strerror(errno));
}

// `size` is a total, not an addition: Hold(4096) after Hold(8) reads 4088 bytes more.
Result Coded_Input::Hold(uint64_t size) {
  if (seekable_) size = std::min(size, size_);
  try {
    while (held_.size() < size && !ended_) {
      const size_t old = held_.size();
      // Growing by at most 1 MiB a step keeps memory near what has really arrived, however large
      // the size asked for.
      const size_t wanted =
          static_cast<size_t>(std::min<uint64_t>(size - old, 1 << 20));
      held_.resize(old + wanted);
      const long long read =
          Read_Fully(fd_, seekable_ ? static_cast<long long>(start_ + old) : -1,
                     held_.data() + old, wanted);
      if (read < 0) {
        held_.resize(old);
        return Read_Error();
      }
      held_.resize(old + static_cast<size_t>(read));
      // Read_Fully falls short only at the end, so a short step ends the input.
      if (static_cast<size_t>(read) < wanted) {
        ended_ = true;
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    return Failed(Status::io, name_ + ": out of memory reading the file");
  }
  return {};
}

// On a pipe the counted bytes are consumed and lost, so a later Hold could not get them back.
Result Coded_Input::Count_Rest(uint64_t limit, uint64_t& count, bool& beyond) {
  count = 0;
  beyond = false;
  if (seekable_) {
    // With 10000 bytes, 4096 held and a limit of 5000, 5904 remain: beyond is true and count is
    // cut to 5000.
    count = size_ - std::min<uint64_t>(size_, held_.size());
    beyond = count > limit;
    count = std::min(count, limit);
    return {};
  }
  uint8_t block[1 << 16];
  while (!ended_ && !beyond) {
    const long long read = Read_Fully(fd_, -1, block, sizeof block);
    if (read < 0) return Read_Error();
    if (static_cast<size_t>(read) < sizeof block) ended_ = true;
    count += static_cast<uint64_t>(read);
    // Tested after a whole block, so reading may pass the limit by up to 64 KiB; count is cut back
    // below.
    beyond = count > limit;
  }
  count = std::min(count, limit);
  return {};
}

long long Coded_Input::Read_At(void* user, uint64_t offset, uint8_t* buffer,
                               size_t size) {
  const Coded_Input& input = *static_cast<const Coded_Input*>(user);
  const uint64_t length = input.Size();
  // Also keeps the subtraction below from wrapping around.
  if (offset >= length) return 0;
  const size_t wanted =
      static_cast<size_t>(std::min<uint64_t>(size, length - offset));
  if (input.seekable_)
    return Read_Fully(input.fd_, static_cast<long long>(input.start_ + offset),
                      buffer, wanted);
  std::memcpy(buffer, input.held_.data() + offset, wanted);
  return static_cast<long long>(wanted);
}

Coded_Form Form_Of(const std::vector<uint8_t>& head) {
  // Must come first: comparing zero bytes counts as a match and would pass for a cut signature.
  if (head.empty()) return Coded_Form::empty;
  // Means a cut file only if the caller tried to hold at least the whole signature.
  if (head.size() < PYRA_FILE_SIGNATURE_SIZE &&
      std::memcmp(head.data(), PYRA_FILE_SIGNATURE, head.size()) == 0)
    return Coded_Form::cut_signature;
  if (pyra_is_file(head.data(), head.size())) return Coded_Form::pyra_file;
  if (pyra_files::Format_Of_Contents(head.data(), head.size()) !=
      pyra_files::Format::unknown)
    return Coded_Form::image;
  return Coded_Form::other;
}

std::string Not_Coded_Reason(const std::string& name,
                             const std::vector<uint8_t>& head) {
  switch (Form_Of(head)) {
    case Coded_Form::empty:
      return name + ": is empty, not a coded file";
    case Coded_Form::cut_signature:
      return name + ": ends inside a pyra file's signature, after " +
             std::to_string(head.size()) + " of its " +
             std::to_string(PYRA_FILE_SIGNATURE_SIZE) +
             " bytes: too short to be recognised or decoded";
    case Coded_Form::image:
      return name + ": is a " +
             pyra_files::Format_Name(
                 pyra_files::Format_Of_Contents(head.data(), head.size())) +
             " image, not a coded file; to code it, use pyra encode";
    // A pyra file, or bytes that match nothing known, give no reason here.
    default:
      return "";
  }
}

}  // namespace pyra_cli
