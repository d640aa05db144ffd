// Output files that never cost the user a file: an output is refused when it
// is one of the run's inputs, and is written beside its final name and put
// in place only once complete, so that a failed or interrupted run leaves
// neither a partial file nor a damaged earlier one.
#ifndef PYRA_APPS_SAFE_OUTPUT_H
#define PYRA_APPS_SAFE_OUTPUT_H

#include <cstdio>
#include <memory>
#include <string>

namespace pyra::classic {

// True when both names exist and are one file (same device and inode), be
// it through the same name, another path, a hard or a symbolic link.
bool Same_File(const char* a, const char* b);

// One output file. A regular file (or a new name) is written to a temporary
// file in the same folder and renamed into place by commit(); anything else
// (a device such as /dev/null or /dev/full, a pipe) is written directly. An
// output that is not committed is discarded, by discard() or on destruction.
// The stream has a buffer of 64 KiB, freed only once the stream is closed.
class Output_File {
 public:
  Output_File() = default;
  ~Output_File() { discard(); }
  Output_File(const Output_File&) = delete;
  Output_File& operator=(const Output_File&) = delete;

  // The stream to write `name` through (binary); nullptr when the output
  // cannot be created. Discards an output still open.
  FILE* open(const char* name);
  // Flushes and closes the stream and puts the file in place. False when
  // any write, the flush, the close or the renaming failed: the output is
  // then discarded and an earlier file of that name kept.
  bool commit();
  // Closes the stream; a temporary file goes, a direct output stays as is.
  void discard();
  // True while open on an output that is written directly.
  bool direct() const { return file_ != nullptr && target_.empty(); }
  FILE* stream() const { return file_; }

 private:
  bool put_in_place();
  FILE* buffered(FILE* file);

  FILE* file_ = nullptr;
  std::string target_;     // final name; empty for a direct output
  std::string temporary_;  // named temporary; empty while it has no name
  std::unique_ptr<char[]> buffer_;
};

// One output file that a writer of its own (one that takes a file name)
// creates: the name to give it is a new file beside the final name, put in
// place by commit(), or the final name itself for a device or a pipe. An
// output that is not committed is discarded, by discard() or on
// destruction.
class Output_Path {
 public:
  Output_Path() = default;
  ~Output_Path() { discard(); }
  Output_Path(const Output_Path&) = delete;
  Output_Path& operator=(const Output_Path&) = delete;

  // The name to write `name` through, valid while the object lives and
  // `name` does. Discards an output still pending.
  const char* open(const char* name);
  // Puts the file written in place; false when it could not be.
  bool commit();
  // Removes a file not yet in place.
  void discard();

 private:
  std::string target_;     // final name; empty for a direct output
  std::string temporary_;  // the file written; empty for a direct output
};

// A text output that grows a line at a time and always holds whole lines:
// a regular file is written anew, whole, after every line (through
// Output_File); other outputs take each line as it comes.
class Line_Output {
 public:
  // False when `name` cannot be written.
  bool open(const char* name);
  // False when the line could not be written.
  bool add(const std::string& line);
  // False when the output could not be completed.
  bool close();
  bool is_open() const { return !name_.empty(); }

 private:
  std::string name_;
  std::string lines_;   // every line so far, for a regular file
  Output_File stream_;  // held open for a direct output only
};

}  // namespace pyra::classic

#endif
