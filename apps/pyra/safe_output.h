// Output files that are either whole or absent: a file is written under a
// temporary name in its destination folder and renamed into place only
// once every byte is written and flushed, so a failed or interrupted run
// leaves no partial file and never clobbers an existing one half-way.
#ifndef PYRA_APPS_SAFE_OUTPUT_H
#define PYRA_APPS_SAFE_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image_files.h"

namespace pyra_files {

// True when both paths name one existing file (same device and inode).
bool Same_File(const std::string& a, const std::string& b);

// Writes `size` bytes to `path`:
// - "-" and /dev/stdout are standard output, /dev/fd/N descriptor N;
// - an existing path that is not a regular file (a device such as
//   /dev/null or /dev/full, a pipe) or is under /dev is written directly;
// - otherwise a temporary file beside it is written, flushed to disk and
//   renamed over `path` (through a symbolic link: over its target), with
//   the permissions of the file it replaces.
// Refused with Status::usage when `path` is the same file as one of
// `inputs`; write failures (a full disk) give Status::io and remove the
// temporary file.
Result Write_Output(const std::string& path, const uint8_t* data, size_t size,
                    const std::vector<std::string>& inputs = {});
inline Result Write_Output(const std::string& path,
                           const std::vector<uint8_t>& bytes,
                           const std::vector<std::string>& inputs = {}) {
  return Write_Output(path, bytes.data(), bytes.size(), inputs);
}

// Removes the temporary files of writes still under way, and the scratch
// files and folders tracked. Safe to call from a signal handler before the
// program ends.
void Remove_Pending_Outputs();

// Tracks a scratch file or (empty) folder for Remove_Pending_Outputs;
// returns a slot for Forget_Scratch, -1 when none is free.
int Track_Scratch(const std::string& path, bool folder);
void Forget_Scratch(int slot);

}  // namespace pyra_files

#endif
