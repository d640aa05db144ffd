// Output files that never cost the user a file, for every program: an
// output is written to a temporary file beside its final name, flushed to
// disk and renamed into place only once complete, so that a failed or
// interrupted run leaves neither a partial file nor a damaged earlier one.
//
// The policy, whichever way an output is written:
// - a regular file, or a new name, goes through a temporary file in its
//   folder (through a symbolic link: beside the file it leads to, which is
//   replaced, the link kept), with the permissions of the file it replaces;
// - that temporary file has no name until it is complete, where the file
//   system allows (O_TMPFILE, linked in by /proc/self/fd), so that a
//   process ended even by SIGKILL leaves nothing; elsewhere it is a hidden
//   `.<name>.<...>.part` file;
// - the folder is opened once and the temporary file made, renamed and
//   removed relative to it: a folder renamed during the write keeps the
//   new file and no leftover;
// - anything else (a device such as /dev/null or /dev/full, a pipe), and
//   any name under /dev, is written in place;
// - a write to a closed pipe or beyond the file size limit fails with an
//   I/O error (EPIPE, EFBIG) instead of ending the program by SIGPIPE or
//   SIGXFSZ;
// - a failed output removes its temporary file, and so does every signal
//   whose default action ends the program, once
//   Remove_Outputs_On_Ending_Signals() has been called.
#ifndef PYRA_APPS_COMMON_SAFE_OUTPUT_H
#define PYRA_APPS_COMMON_SAFE_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace pyra_apps {

// True when both names exist and are one file (same device and inode), be
// it through the same name, another path, a hard or a symbolic link.
bool Same_File(const std::string& a, const std::string& b);

// ------------------------------------------------- whole outputs in memory

// usage: the output named is one of the run's inputs, or a folder; io: it
// could not be written.
enum class Output_Fault { none, usage, io };

struct Output_Result {
  Output_Fault fault = Output_Fault::none;
  std::string message;  // "<path>: <what>", one line; "" when written
  explicit operator bool() const { return fault == Output_Fault::none; }
};

// Writes `size` bytes to `path` as the policy says, where "-" and
// /dev/stdout also name standard output and /dev/fd/N descriptor N.
// Refused (usage) when `path` is the same file as one of `inputs`; fails
// (io) when no temporary file can be made beside it.
Output_Result Write_Output(const std::string& path, const uint8_t* data,
                           size_t size,
                           const std::vector<std::string>& inputs = {});
inline Output_Result Write_Output(const std::string& path,
                                  const std::vector<uint8_t>& bytes,
                                  const std::vector<std::string>& inputs = {}) {
  return Write_Output(path, bytes.data(), bytes.size(), inputs);
}

// ------------------------------------------------------- streamed outputs
//
// Where no temporary file can be made beside the final name (a folder that
// may not be written), these write the final name in place, as it can be:
// the classic programs always have.

// One output file written through a stdio stream (binary, with a buffer of
// 64 KiB). An output that is not committed is discarded, by discard() or
// on destruction.
class Replacement;

class Output_File {
 public:
  Output_File();
  ~Output_File();
  Output_File(const Output_File&) = delete;
  Output_File& operator=(const Output_File&) = delete;

  // The stream to write `name` through ("-", /dev/stdout and /dev/fd/N
  // name the descriptors open); nullptr when the output cannot be created.
  // Discards an output still open.
  FILE* open(const char* name);
  // Flushes the stream, the file to disk, closes it and puts the file in
  // place. False when any of it failed: the output is then discarded and
  // an earlier file of that name kept.
  bool commit();
  // Closes the stream; a temporary file goes, a direct output stays as is.
  void discard();
  // True while open on an output that is written in place.
  bool direct() const;
  FILE* stream() const { return file_; }

 private:
  FILE* file_ = nullptr;
  std::unique_ptr<Replacement> replacement_;  // open unless direct
  std::unique_ptr<char[]> buffer_;
};

class Write_Signals_Held;

// One output file that a writer of its own (one that takes a file name)
// creates: the name to give it opens a new file beside the final name (one
// with no name of its own where the system allows: /proc/self/fd/N), put
// in place by commit(), or is the final name itself for a device or a
// pipe.
// Between open() and commit() or discard(), writes of the calling thread
// to a closed pipe or beyond the file size limit fail rather than end the
// program. An output not committed is discarded, by discard() or on
// destruction.
class Output_Path {
 public:
  Output_Path();
  ~Output_Path();
  Output_Path(const Output_Path&) = delete;
  Output_Path& operator=(const Output_Path&) = delete;

  // The name to write `name` through, valid while the object lives and
  // `name` does. Discards an output still pending.
  const char* open(const char* name);
  // Flushes the file written to disk and puts it in place; false when it
  // could not be.
  bool commit();
  // Removes a file not yet in place.
  void discard();

 private:
  std::unique_ptr<Replacement> replacement_;  // open unless direct
  std::string name_;                          // given to the writer
  std::unique_ptr<Write_Signals_Held> held_;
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

// ------------------------------------------------------------- signals

// Makes every signal whose default action ends the program remove the
// temporary files of outputs under way and the scratch tracked, then end
// the program as it would have. A signal the program was started with
// ignored stays ignored.
void Remove_Outputs_On_Ending_Signals();

// Removes the temporary files of outputs under way, and the scratch files
// and folders tracked. Safe to call from a signal handler.
void Remove_Pending_Outputs();

// Tracks a scratch file or (empty) folder for Remove_Pending_Outputs;
// returns a slot for Forget_Scratch, -1 when none is free.
int Track_Scratch(const std::string& path, bool folder);
void Forget_Scratch(int slot);

// For tests: temporary files get a name from the start, as on a file
// system that makes no unnamed ones (true), or are unnamed where they can
// be (false, the default).
void Use_Named_Temporaries_Only(bool named);

}  // namespace pyra_apps

#endif
