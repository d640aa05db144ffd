#include "common/safe_output.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <random>

namespace pyra_apps {

// SIGPIPE and SIGXFSZ, which a write to a closed pipe or beyond the file
// size limit sends to the writing thread: blocked in that thread while an
// object lives, so that such a write fails (EPIPE, EFBIG) and the program
// goes on to report it. At the end, the signal a write raised (the kernel
// sends it as this process, SI_USER) is taken away; one sent from
// elsewhere meanwhile is raised again, and one already pending stays. Made
// and destroyed on one thread.
class Write_Signals_Held {
 public:
  Write_Signals_Held() {
    sigemptyset(&held_);
    sigaddset(&held_, SIGPIPE);
    sigaddset(&held_, SIGXFSZ);
    sigemptyset(&pending_before_);
    sigpending(&pending_before_);
    pthread_sigmask(SIG_BLOCK, &held_, &mask_before_);
  }
  ~Write_Signals_Held() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    int sent = 0;
    for (int signal : {SIGPIPE, SIGXFSZ}) {
      if (!sigismember(&pending, signal) ||
          sigismember(&pending_before_, signal))
        continue;
      sigset_t raised;
      sigemptyset(&raised);
      sigaddset(&raised, signal);
      const timespec now = {0, 0};
      siginfo_t info{};
      if (sigtimedwait(&raised, &info, &now) == signal &&
          !(info.si_code == SI_USER && info.si_pid == getpid()))
        sent = signal;
    }
    pthread_sigmask(SIG_SETMASK, &mask_before_, nullptr);
    if (sent != 0) raise(sent);
  }
  Write_Signals_Held(const Write_Signals_Held&) = delete;
  Write_Signals_Held& operator=(const Write_Signals_Held&) = delete;

 private:
  sigset_t held_, pending_before_, mask_before_;
};

namespace {

// ------------------------------------------------ files to remove on signals

// Temporary files being written and scratch tracked, for
// Remove_Pending_Outputs. A slot is claimed through `used`; `ready` is set
// once its path is complete, so a signal handler never reads a path
// half-copied.
struct Pending_Slot {
  std::atomic<bool> used{false};
  std::atomic<bool> ready{false};
  bool folder = false;  // removed with rmdir, after the files
  int at = AT_FDCWD;    // the folder `path` is relative to
  char path[PATH_MAX];
};
constexpr int PENDING_SLOTS = 64;
Pending_Slot pending[PENDING_SLOTS];

// Registers a path relative to the folder open on `at` (AT_FDCWD: the
// working folder); -1 when every slot is taken (the file is then simply
// not removed on a signal). The folder stays open while registered.
int Register_Pending(int at, const std::string& path, bool folder = false) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < PENDING_SLOTS; ++i) {
    bool expected = false;
    if (pending[i].used.compare_exchange_strong(expected, true)) {
      std::memcpy(pending[i].path, path.c_str(), path.size() + 1);
      pending[i].folder = folder;
      pending[i].at = at;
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

// Signals whose default action ends the program.
constexpr int ENDING_SIGNALS[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGTERM,   SIGALRM, SIGUSR1, SIGUSR2,
    SIGXCPU,   SIGXFSZ, SIGPIPE, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS,
    SIGTRAP,   SIGABRT, SIGSEGV, SIGBUS,    SIGFPE,  SIGILL,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

extern "C" void On_Ending_Signal(int signal) {
  Remove_Pending_Outputs();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigaction(signal, &action, nullptr);
  raise(signal);  // delivered, by default, once the handler returns
}

// Handles `signal` unless the program was started with it ignored.
void Remove_Outputs_On(int signal, const struct sigaction& action) {
  struct sigaction current {};
  if (sigaction(signal, nullptr, &current) == 0 &&
      current.sa_handler == SIG_IGN)
    return;
  sigaction(signal, &action, nullptr);
}

// ------------------------------------------------------------ writing

// Writes every byte, going on after short writes and interruptions.
bool Write_All(int fd, const uint8_t* data, size_t size) {
  Write_Signals_Held held;
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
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
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Base_Of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Set by Use_Named_Temporaries_Only, for tests.
std::atomic<bool> named_temporaries_only{false};

// A hidden name beside `base` in a folder that no one else uses.
std::string Temporary_Name(const std::string& base) {
  static std::atomic<unsigned> counter{0};
  static thread_local std::random_device random;
  return "." + base + "." + std::to_string(getpid()) + "-" +
         std::to_string(counter++) + "-" + std::to_string(random() % 1000000) +
         ".part";
}

// The name under which this process's descriptor `fd` can be opened or
// linked anew.
std::string Descriptor_Path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// A file with no name yet in the folder open on `folder`, or -1 where the
// file system or the kernel makes none, or /proc is not there to link it
// by later.
int Open_Unnamed(int folder) {
#ifdef O_TMPFILE
  if (named_temporaries_only.load()) return -1;
  const int fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat link;
  if (lstat(Descriptor_Path(fd).c_str(), &link) == 0) return fd;
  close(fd);
#else
  (void)folder;
#endif
  return -1;
}

// Runs `make(name)` under a new hidden name beside `base` in the folder
// open on `folder`, again under another while the name is taken. The name
// is registered for Remove_Pending_Outputs before it exists, so that a
// signal at any moment after leaves nothing behind; `slot` receives the
// registration. False, with errno set, when `make` fails otherwise.
template <class Make>
bool Under_A_New_Name(int folder, const std::string& base, std::string& name,
                      int& slot, const Make& make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = Temporary_Name(base);
    slot = Register_Pending(folder, name);
    if (make(name)) return true;
    const int error = errno;
    Unregister_Pending(slot);
    slot = -1;
    name.clear();
    if (error != EEXIST) {
      errno = error;
      return false;
    }
  }
  errno = EEXIST;
  return false;
}

// Gives the unnamed file open on `fd` a hidden name beside `base`.
bool Link_Unnamed(int fd, int folder, const std::string& base,
                  std::string& name, int& slot) {
  return Under_A_New_Name(folder, base, name, slot, [&](const std::string& n) {
    // Through /proc needs no privilege; an empty path needs
    // CAP_DAC_READ_SEARCH, and works without /proc.
    if (linkat(AT_FDCWD, Descriptor_Path(fd).c_str(), folder, n.c_str(),
               AT_SYMLINK_FOLLOW) == 0)
      return true;
    const int error = errno;
    if (error != EEXIST &&
        linkat(fd, "", folder, n.c_str(), AT_EMPTY_PATH) == 0)
      return true;
    if (errno != EEXIST) errno = error;
    return false;
  });
}

// Opens a new file under a hidden name beside `base`; -1, with errno set,
// when none can be made.
int Open_Named(int folder, const std::string& base, std::string& name,
               int& slot) {
  int fd = -1;
  Under_A_New_Name(folder, base, name, slot, [&](const std::string& n) {
    fd = openat(folder, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                0666);
    return fd >= 0;
  });
  return fd;
}

// The file an output name stands for.
struct Target {
  std::string path;  // through a symbolic link, the file it leads to
  bool exists = false;
  struct stat status {};

  // Devices and pipes are written in place, and so is any name under /dev
  // (even where a link there leads to a file).
  bool in_place() const {
    return exists &&
           (!S_ISREG(status.st_mode) || path.compare(0, 5, "/dev/") == 0);
  }
  mode_t permissions() const { return status.st_mode & 07777; }
};

Target Target_Of(const std::string& name) {
  Target target;
  target.path = name;
  struct stat link;
  if (lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (char* real = realpath(name.c_str(), nullptr)) {
      target.path = real;
      free(real);
    }
  }
  target.exists = stat(target.path.c_str(), &target.status) == 0;
  return target;
}

}  // namespace

// A new file that takes the place of a regular file (or of a name not yet
// taken) once complete, made in that file's folder. The folder is opened
// once and every name in it is made, renamed and removed relative to it,
// so that the folder renamed meanwhile keeps no leftover. Where the file
// system allows, the file has no name until it is put in place: a process
// ended by any means, SIGKILL included, leaves nothing. Elsewhere it is a
// hidden file, removed when the output fails or is abandoned and on the
// signals of Remove_Outputs_On_Ending_Signals.
class Replacement {
 public:
  Replacement() = default;
  ~Replacement() { discard(); }
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Opens a new file to replace `path`; false, with errno set, when none
  // can be made in its folder.
  bool open(const std::string& path);
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // A name that opens the new file, for a writer that takes a name.
  std::string name() const {
    return named_.empty() ? Descriptor_Path(fd_) : folder_path_ + "/" + named_;
  }
  // Flushes the file to disk and renames it over the file it replaces, at
  // once. Otherwise false, with errno set, `failure` saying what failed,
  // and the new file discarded.
  bool put_in_place();
  const char* failure() const { return failure_; }
  // Closes and removes the new file, unless in place.
  void discard();

 private:
  bool fail(const char* what);

  int folder_ = -1;          // the folder, opened once
  int fd_ = -1;              // the new file
  std::string folder_path_;  // as the output's name gives it
  std::string base_;         // the final name in the folder
  std::string named_;        // the new file's name there; "" while unnamed
  int slot_ = -1;            // the name's registration for signals
  const char* failure_ = "";
};

bool Replacement::open(const std::string& path) {
  discard();
  folder_path_ = Folder_Of(path);
  base_ = Base_Of(path);
  folder_ = ::open(folder_path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) return fail("cannot create a file in its folder");
  fd_ = Open_Unnamed(folder_);
  if (fd_ < 0) fd_ = Open_Named(folder_, base_, named_, slot_);
  if (fd_ < 0) return fail("cannot create a file in its folder");
  return true;
}

bool Replacement::put_in_place() {
  if (fsync(fd_) != 0) return fail("write failed");
  if (named_.empty() && !Link_Unnamed(fd_, folder_, base_, named_, slot_))
    return fail("cannot put the finished file in place");
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) return fail("write failed");
  if (renameat(folder_, named_.c_str(), folder_, base_.c_str()) != 0)
    return fail("cannot put the finished file in place");
  Unregister_Pending(slot_);
  slot_ = -1;
  named_.clear();
  discard();
  return true;
}

bool Replacement::fail(const char* what) {
  const int error = errno;
  discard();
  failure_ = what;
  errno = error;
  return false;
}

void Replacement::discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!named_.empty()) unlinkat(folder_, named_.c_str(), 0);
  named_.clear();
  // Forgotten by the signal handler before its folder's descriptor goes.
  Unregister_Pending(slot_);
  slot_ = -1;
  if (folder_ >= 0) close(folder_);
  folder_ = -1;
  failure_ = "";
}

namespace {

// The descriptor a name of one of this process's open files stands for
// (/dev/stdout, /dev/fd/N, ...), or -1. Opening such a name anew would
// start at the beginning of a file that standard output already writes.
int Descriptor_Named(const std::string& path) {
  if (path == "-" || path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const size_t length = std::strlen(prefix);
    if (path.compare(0, length, prefix) == 0 && path.size() > length &&
        path.find_first_not_of("0123456789", length) == std::string::npos &&
        path.size() - length < 9)
      return std::stoi(path.substr(length));
  }
  return -1;
}

// ------------------------------------------------- whole outputs in memory

Output_Result Failed(Output_Fault fault, std::string message) {
  return {fault, std::move(message)};
}

Output_Result Io_Error(const std::string& path, const char* what, int error) {
  return Failed(Output_Fault::io,
                path + ": " + what + ": " + std::strerror(error));
}

Output_Result Write_Directly(const std::string& path, int fd,
                             const uint8_t* data, size_t size) {
  if (!Write_All(fd, data, size)) return Io_Error(path, "write failed", errno);
  return {};
}

Output_Result Write_Through_Temporary(const Target& target, const uint8_t* data,
                                      size_t size) {
  const std::string& path = target.path;
  Replacement file;
  if (!file.open(path)) return Io_Error(path, file.failure(), errno);
  if (target.exists && fchmod(file.fd(), target.permissions()) != 0)
    return Io_Error(path, "cannot set permissions", errno);
  if (!Write_All(file.fd(), data, size))
    return Io_Error(path, "write failed", errno);
  if (!file.put_in_place()) return Io_Error(path, file.failure(), errno);
  return {};
}

// ------------------------------------------------------- streamed outputs

// A stdio stream over `fd` whose writes go through Write_All, so that they
// too fail on a closed pipe or beyond the file size limit; closing the
// stream closes `fd`.
// A failed write returns 0, never a negative count: the stream takes the
// count as a length and would read past its buffer.
ssize_t Stream_Write(void* cookie, const char* data, size_t size) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
  return Write_All(fd, reinterpret_cast<const uint8_t*>(data), size)
             ? static_cast<ssize_t>(size)
             : 0;
}

int Stream_Close(void* cookie) {
  return close(static_cast<int>(reinterpret_cast<intptr_t>(cookie)));
}

FILE* Stream_Of(int fd) {
  const cookie_io_functions_t io = {nullptr, Stream_Write, nullptr,
                                    Stream_Close};
  return fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), "wb",
                     io);
}

// Whole images go through the stream: a few large writes instead of one
// system call per 4 KiB.
constexpr size_t BUFFER_SIZE = 1 << 16;

}  // namespace

bool Same_File(const std::string& a, const std::string& b) {
  struct stat first, second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

Output_Result Write_Output(const std::string& path, const uint8_t* data,
                           size_t size,
                           const std::vector<std::string>& inputs) {
  // "-" is standard input or output, never a file of its own.
  for (const std::string& input : inputs)
    if (path != "-" && input != "-" && Same_File(path, input))
      return Failed(Output_Fault::usage,
                    path + ": is the input file; choose another output");
  const int named = Descriptor_Named(path);
  if (named >= 0)
    return Write_Directly(path == "-" ? "standard output" : path, named, data,
                          size);
  const Target target = Target_Of(path);
  if (!target.in_place()) return Write_Through_Temporary(target, data, size);
  if (S_ISDIR(target.status.st_mode))
    return Failed(Output_Fault::usage, path + ": is a folder");
  const int fd = ::open(target.path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return Io_Error(path, "cannot open", errno);
  Output_Result result = Write_Directly(path, fd, data, size);
  if (close(fd) != 0 && result) return Io_Error(path, "write failed", errno);
  return result;
}

// ------------------------------------------------------------ Output_File

Output_File::Output_File() = default;
Output_File::~Output_File() { discard(); }

FILE* Output_File::open(const char* name) {
  discard();
  const Target target = Target_Of(name);
  // "-", /dev/stdout, /dev/fd/N: the descriptor already open, written in
  // place from where it stands.
  const int named = Descriptor_Named(name);
  int fd = named >= 0 ? fcntl(named, F_DUPFD_CLOEXEC, 0) : -1;
  if (named >= 0 && fd < 0) return nullptr;
  if (fd < 0 && !target.in_place()) {
    if (!replacement_) replacement_.reset(new (std::nothrow) Replacement);
    if (replacement_ && replacement_->open(target.path)) {
      // A file replaced keeps its permissions.
      if (target.exists) (void)fchmod(replacement_->fd(), target.permissions());
      // The stream closes a descriptor of its own.
      fd = fcntl(replacement_->fd(), F_DUPFD_CLOEXEC, 0);
      if (fd < 0) {
        const int error = errno;
        replacement_->discard();
        errno = error;
        return nullptr;
      }
    }
  }
  // A device, a pipe, or a folder where no file can be made: in place.
  if (fd < 0) fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  file_ = Stream_Of(fd);
  if (file_ == nullptr) {
    const int error = errno;
    close(fd);
    discard();
    errno = error;
    return nullptr;
  }
  if (buffer_ == nullptr) buffer_.reset(new (std::nothrow) char[BUFFER_SIZE]);
  // Without it the stream keeps its own buffer: slower, not wrong.
  if (buffer_ != nullptr) setvbuf(file_, buffer_.get(), _IOFBF, BUFFER_SIZE);
  return file_;
}

bool Output_File::direct() const {
  return file_ != nullptr && !(replacement_ && replacement_->is_open());
}

bool Output_File::commit() {
  if (file_ == nullptr) return false;
  const bool written = fflush(file_) == 0 && ferror(file_) == 0;
  int error = errno;
  const bool closed = fclose(file_) == 0;
  if (written && !closed) error = errno;
  file_ = nullptr;
  const bool replacing = replacement_ && replacement_->is_open();
  bool done = written && closed;
  if (done && replacing) {
    done = replacement_->put_in_place();
    error = errno;
  }
  if (!done) discard();
  errno = error;
  return done;
}

void Output_File::discard() {
  if (file_ != nullptr) fclose(file_);
  file_ = nullptr;
  if (replacement_) replacement_->discard();
}

// ------------------------------------------------------------ Output_Path

Output_Path::Output_Path() = default;
Output_Path::~Output_Path() { discard(); }

const char* Output_Path::open(const char* name) {
  discard();
  held_.reset(new Write_Signals_Held);
  const Target target = Target_Of(name);
  if (target.in_place()) return name;
  if (!replacement_) replacement_.reset(new (std::nothrow) Replacement);
  // No file can be made beside it: written in place, as it can be.
  if (!replacement_ || !replacement_->open(target.path)) return name;
  // A file replaced keeps its permissions.
  if (target.exists) (void)fchmod(replacement_->fd(), target.permissions());
  name_ = replacement_->name();
  return name_.c_str();
}

bool Output_Path::commit() {
  bool done = true;
  if (replacement_ && replacement_->is_open())
    done = replacement_->put_in_place();
  const int error = errno;
  discard();
  errno = error;
  return done;
}

void Output_Path::discard() {
  if (replacement_) replacement_->discard();
  name_.clear();
  held_.reset();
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

// ------------------------------------------------------------- signals

void Remove_Outputs_On_Ending_Signals() {
  struct sigaction action {};
  action.sa_handler = On_Ending_Signal;
  sigemptyset(&action.sa_mask);
  for (int signal : ENDING_SIGNALS) Remove_Outputs_On(signal, action);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
    Remove_Outputs_On(signal, action);
}

void Remove_Pending_Outputs() {
  for (Pending_Slot& slot : pending)
    if (slot.ready.load() && !slot.folder) unlinkat(slot.at, slot.path, 0);
  for (Pending_Slot& slot : pending)
    if (slot.ready.load() && slot.folder)
      unlinkat(slot.at, slot.path, AT_REMOVEDIR);
}

int Track_Scratch(const std::string& path, bool folder) {
  return Register_Pending(AT_FDCWD, path, folder);
}

void Forget_Scratch(int slot) { Unregister_Pending(slot); }

void Use_Named_Temporaries_Only(bool named) {
  named_temporaries_only.store(named);
}

}  // namespace pyra_apps
