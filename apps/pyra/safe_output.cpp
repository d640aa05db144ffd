#include "safe_output.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

namespace pyra_files {
namespace {

// Temporary files being written, for Remove_Pending_Outputs. A slot is
// claimed through `used`; `ready` is set once its path is complete, so a
// signal handler never reads a path half-copied.
struct Pending_Slot {
  std::atomic<bool> used{false};
  std::atomic<bool> ready{false};
  bool folder = false;  // removed with rmdir, after the files
  char path[PATH_MAX];
};
constexpr int PENDING_SLOTS = 64;
Pending_Slot pending[PENDING_SLOTS];

// Registers a temporary path; -1 when every slot is taken (the file is then
// simply not removed on a signal).
int Register_Pending(const std::string& path, bool folder = false) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < PENDING_SLOTS; ++i) {
    bool expected = false;
    if (pending[i].used.compare_exchange_strong(expected, true)) {
      std::memcpy(pending[i].path, path.c_str(), path.size() + 1);
      pending[i].folder = folder;
      pending[i].ready.store(true);
      return i;
    }
  }
  return -1;
}

void Unregister_Pending(int slot) {
  if (slot < 0) return;
  pending[slot].ready.store(false);
  pending[slot].used.store(false);
}

Result Io_Error(const std::string& path, const char* what, int error) {
  return Failed(Status::io,
                path + ": " + what + ": " + std::strerror(error));
}

// Writes every byte, going on after short writes and interruptions.
bool Write_All(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

std::string Folder_Of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Base_Of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Opens a new file beside `destination` under a name no one else uses.
// The name is registered for Remove_Pending_Outputs before the file is
// made, so that a signal at any moment after leaves nothing behind; `slot`
// receives the registration.
int Open_Temporary(const std::string& destination, std::string& name,
                   int& slot) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = Folder_Of(destination) + "/." + Base_Of(destination) + "." +
           std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
           std::to_string(random() % 1000000) + ".part";
    slot = Register_Pending(name);
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    int error = errno;
    Unregister_Pending(slot);
    if (error != EEXIST) {
      errno = error;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

Result Write_Directly(const std::string& path, int fd, const uint8_t* data,
                      size_t size) {
  if (!Write_All(fd, data, size)) return Io_Error(path, "write failed", errno);
  return {};
}

Result Write_Through_Temporary(const std::string& path, const uint8_t* data,
                               size_t size, const struct stat* replaced) {
  std::string temporary;
  int slot = -1;
  int fd = Open_Temporary(path, temporary, slot);
  if (fd < 0) return Io_Error(path, "cannot create a file in its folder", errno);
  int error = 0;
  const char* what = nullptr;
  if (replaced && fchmod(fd, replaced->st_mode & 07777) != 0) {
    error = errno;
    what = "cannot set permissions";
  } else if (!Write_All(fd, data, size)) {
    error = errno;
    what = "write failed";
  } else if (fsync(fd) != 0) {
    error = errno;
    what = "write failed";
  }
  if (close(fd) != 0 && !what) {
    error = errno;
    what = "write failed";
  }
  if (!what && rename(temporary.c_str(), path.c_str()) != 0) {
    error = errno;
    what = "cannot rename the finished file into place";
  }
  if (what) unlink(temporary.c_str());
  Unregister_Pending(slot);
  if (what) return Io_Error(path, what, error);
  return {};
}

// The descriptor a name of one of this process's open files stands for
// (/dev/stdout, /dev/fd/N, ...), or -1. Opening such a name anew would
// start at the beginning of a file that standard output already writes.
int Descriptor_Named(const std::string& path) {
  if (path == "-" || path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    size_t length = std::strlen(prefix);
    if (path.compare(0, length, prefix) == 0 && path.size() > length &&
        path.find_first_not_of("0123456789", length) == std::string::npos &&
        path.size() - length < 9)
      return std::stoi(path.substr(length));
  }
  return -1;
}

}  // namespace

bool Same_File(const std::string& a, const std::string& b) {
  struct stat first, second;
  if (a == "-" || b == "-") return false;
  if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0)
    return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

Result Write_Output(const std::string& path, const uint8_t* data, size_t size,
                    const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs)
    if (Same_File(path, input))
      return Failed(Status::usage,
                    path + ": is the input file; choose another output");
  int named = Descriptor_Named(path);
  if (named >= 0)
    return Write_Directly(path == "-" ? "standard output" : path, named, data,
                          size);

  // Through a symbolic link, the file it names is replaced, not the link.
  std::string destination = path;
  struct stat link;
  if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    char* target = realpath(path.c_str(), nullptr);
    if (target) {
      destination = target;
      free(target);
    }
  }
  struct stat existing;
  if (stat(destination.c_str(), &existing) != 0)
    return Write_Through_Temporary(destination, data, size, nullptr);
  // Devices are written in place even when a link leads to a file.
  bool device = destination.compare(0, 5, "/dev/") == 0;
  if (S_ISREG(existing.st_mode) && !device)
    return Write_Through_Temporary(destination, data, size, &existing);
  if (S_ISDIR(existing.st_mode))
    return Failed(Status::usage, path + ": is a folder");
  int fd = open(destination.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return Io_Error(path, "cannot open", errno);
  Result result = Write_Directly(path, fd, data, size);
  if (close(fd) != 0 && result) return Io_Error(path, "write failed", errno);
  return result;
}

int Track_Scratch(const std::string& path, bool folder) {
  return Register_Pending(path, folder);
}

void Forget_Scratch(int slot) { Unregister_Pending(slot); }

void Remove_Pending_Outputs() {
  for (Pending_Slot& slot : pending)
    if (slot.ready.load() && !slot.folder) unlink(slot.path);
  for (Pending_Slot& slot : pending)
    if (slot.ready.load() && slot.folder) rmdir(slot.path);
}

}  // namespace pyra_files
