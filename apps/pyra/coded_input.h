// A coded input (a stream or a pyra file) opened once and read once, so
// that pipes, FIFOs, devices and standard input read as files do: its first
// bytes say what it is and are kept for what follows, never read twice. A
// regular file is read where a reader asks; any other input is read in
// order into memory, never beyond what the caller bounds.
#ifndef PYRA_APPS_CODED_INPUT_H
#define PYRA_APPS_CODED_INPUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image_files.h"

namespace pyra_cli {

// Bytes first read of a coded input: far more than any stream's header,
// and most pyra files' heads.
constexpr size_t CODED_HEAD_BYTES = 4096;

class Coded_Input {
 public:
  Coded_Input() = default;
  Coded_Input(const Coded_Input&) = delete;
  Coded_Input& operator=(const Coded_Input&) = delete;
  ~Coded_Input();

  // `path` "-" is standard input. Messages start with the name as shown.
  pyra_files::Result Open(const std::string& path);
  // Holds the first `size` bytes, or every byte when the input is shorter.
  pyra_files::Result Hold(uint64_t size);
  const std::vector<uint8_t>& Held() const { return held_; }
  // The bytes held, given away: Held() is empty afterwards.
  std::vector<uint8_t> Take_Held() { return std::move(held_); }
  // A regular file, read where asked and measured without reading it.
  bool Seekable() const { return seekable_; }
  // A regular file's length (from where it was opened); otherwise the
  // bytes held so far.
  uint64_t Size() const { return seekable_ ? size_ : held_.size(); }
  // True once Hold met the end of the input (always for a regular file).
  bool Ended() const { return seekable_ || ended_; }
  // Reads on past the bytes held without keeping them, up to `limit`
  // bytes: `count` of them, `beyond` when more follow.
  pyra_files::Result Count_Rest(uint64_t limit, uint64_t& count, bool& beyond);
  // A pyra_read_at_fn over the input (`user` is the Coded_Input): a regular
  // file read where asked, any other input from the bytes held.
  static long long Read_At(void* user, uint64_t offset, uint8_t* buffer,
                           size_t size);

 private:
  pyra_files::Result Read_Error() const;

  int fd_ = -1;
  bool owned_ = false;
  bool seekable_ = false;
  bool ended_ = false;
  uint64_t start_ = 0;  // a regular file's offset when opened
  uint64_t size_ = 0;   // a regular file's length from there
  std::vector<uint8_t> held_;
  std::string name_;
};

// What the first bytes of a coded input show it to be.
enum class Coded_Form {
  empty,
  cut_signature,  // 1 to 7 bytes of a pyra file's signature
  pyra_file,
  image,  // a PNG, JPEG, PNM or TIFF image
  other,  // a coded stream, or nothing this command reads
};
Coded_Form Form_Of(const std::vector<uint8_t>& head);

// Why `head` is no coded file, when its first bytes tell (an image, a file
// cut inside a pyra file's signature, an empty one), as one message
// starting with `name`; "" when they do not.
std::string Not_Coded_Reason(const std::string& name,
                             const std::vector<uint8_t>& head);

}  // namespace pyra_cli

#endif
