#include "safe_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>

namespace pyra::classic {

namespace {

// Names tried for a temporary file beside the target before giving up.
constexpr int NAME_TRIES = 100;

// Whole images go through the stream: a few large writes instead of one
// system call per 4 KiB.
constexpr size_t BUFFER_SIZE = 1 << 16;

std::string Temporary_Name(const std::string& target, int attempt) {
  return target + ".tmp" + std::to_string(getpid()) + "_" +
         std::to_string(attempt);
}

std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The name itself, or the file a symbolic link leads to: the link stays
// and its file is replaced.
std::string Resolved(const char* name) {
  struct stat link;
  if (lstat(name, &link) != 0 || !S_ISLNK(link.st_mode)) return name;
  char* real = realpath(name, nullptr);
  if (real == nullptr) return name;
  std::string path = real;
  free(real);
  return path;
}

// A file in `folder` that has no name yet, where the system offers them;
// otherwise -1.
int Open_Unnamed(const std::string& folder) {
#ifdef O_TMPFILE
  return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
#else
  (void)folder;
  return -1;
#endif
}

// A new named file beside `target`; -1 when none can be created.
int Open_Named(const std::string& target, std::string* name) {
  for (int attempt = 0; attempt < NAME_TRIES; ++attempt) {
    *name = Temporary_Name(target, attempt);
    int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Gives the unnamed file of `fd` a temporary name beside `target`.
bool Link_Unnamed(int fd, const std::string& target, std::string* name) {
  const std::string handle = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < NAME_TRIES; ++attempt) {
    *name = Temporary_Name(target, attempt);
    if (linkat(AT_FDCWD, handle.c_str(), AT_FDCWD, name->c_str(),
               AT_SYMLINK_FOLLOW) == 0)
      return true;
    if (errno != EEXIST) break;
  }
  name->clear();
  return false;
}

}  // namespace

bool Same_File(const char* a, const char* b) {
  struct stat first, second;
  return stat(a, &first) == 0 && stat(b, &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// ------------------------------------------------------------ Output_File

FILE* Output_File::open(const char* name) {
  discard();
  struct stat existing;
  const bool exists = stat(name, &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    // a device or a pipe: written directly
    return file_ = buffered(fopen(name, "wb"));
  }
  target_ = Resolved(name);
  int fd = Open_Unnamed(Folder(target_));
  if (fd < 0) fd = Open_Named(target_, &temporary_);
  if (fd < 0) {
    // No temporary file can be made there (a folder that may not be
    // written, say): the output is written in place, as it can be.
    target_.clear();
    temporary_.clear();
    return file_ = buffered(fopen(name, "wb"));
  }
  // A file replaced keeps its permissions.
  if (exists) (void)fchmod(fd, existing.st_mode & 07777);
  file_ = buffered(fdopen(fd, "wb"));
  if (file_ == nullptr) {
    ::close(fd);
    discard();
  }
  return file_;
}

FILE* Output_File::buffered(FILE* file) {
  if (file == nullptr) return nullptr;
  if (buffer_ == nullptr) buffer_.reset(new (std::nothrow) char[BUFFER_SIZE]);
  // Without it the stream keeps its own buffer: slower, not wrong.
  if (buffer_ != nullptr) setvbuf(file, buffer_.get(), _IOFBF, BUFFER_SIZE);
  return file;
}

bool Output_File::commit() {
  if (file_ == nullptr) return false;
  bool written = fflush(file_) == 0 && ferror(file_) == 0;
  if (target_.empty()) {
    const bool closed = fclose(file_) == 0;
    file_ = nullptr;
    return written && closed;
  }
  if (written && temporary_.empty())
    written = Link_Unnamed(fileno(file_), target_, &temporary_);
  const bool closed = fclose(file_) == 0;
  file_ = nullptr;
  if (!(written && closed && put_in_place())) {
    discard();
    return false;
  }
  return true;
}

bool Output_File::put_in_place() {
  if (rename(temporary_.c_str(), target_.c_str()) != 0) return false;
  temporary_.clear();
  target_.clear();
  return true;
}

void Output_File::discard() {
  if (file_ != nullptr) fclose(file_);
  file_ = nullptr;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
  target_.clear();
}

// ------------------------------------------------------------ Output_Path

const char* Output_Path::open(const char* name) {
  discard();
  struct stat existing;
  const bool exists = stat(name, &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) return name;  // written directly
  target_ = Resolved(name);
  const int fd = Open_Named(target_, &temporary_);
  if (fd < 0) {
    // No file can be made beside it: written in place, as it can be.
    target_.clear();
    temporary_.clear();
    return name;
  }
  // A file replaced keeps its permissions.
  if (exists) (void)fchmod(fd, existing.st_mode & 07777);
  ::close(fd);
  return temporary_.c_str();
}

bool Output_Path::commit() {
  if (temporary_.empty()) return true;
  if (rename(temporary_.c_str(), target_.c_str()) != 0) {
    discard();
    return false;
  }
  temporary_.clear();
  target_.clear();
  return true;
}

void Output_Path::discard() {
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
  target_.clear();
}

// ------------------------------------------------------------ Line_Output

bool Line_Output::open(const char* name) {
  FILE* file = stream_.open(name);
  if (file == nullptr) return false;
  name_ = name;
  lines_.clear();
  // A regular file is written whole at every line: this one only showed
  // that it can be.
  if (!stream_.direct()) stream_.discard();
  return true;
}

bool Line_Output::add(const std::string& line) {
  if (stream_.direct()) {
    FILE* file = stream_.stream();
    return fputs(line.c_str(), file) != EOF && fflush(file) == 0;
  }
  lines_ += line;
  Output_File whole;
  FILE* file = whole.open(name_.c_str());
  return file != nullptr &&
         fwrite(lines_.data(), 1, lines_.size(), file) == lines_.size() &&
         whole.commit();
}

bool Line_Output::close() {
  const bool done = !stream_.direct() || stream_.commit();
  name_.clear();
  lines_.clear();
  return done;
}

}  // namespace pyra::classic
