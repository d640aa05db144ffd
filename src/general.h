// Console interaction, fatal error reporting and the processor-time stopwatch
// shared by every program of the family.
#ifndef PYRA_GENERAL_H
#define PYRA_GENERAL_H

#include <cstdio>
#include <ctime>
#include <exception>
#include <string>

// For a size: x = lines, y = pixels per line. For a position: x = line
// (0 at the top), y = pixel (0 at the left).
struct Image_Coord {
  int x;
  int y;
};
inline bool operator==(const Image_Coord& a, const Image_Coord& b) {
  return a.x == b.x && a.y == b.y;
}
inline bool operator!=(const Image_Coord& a, const Image_Coord& b) {
  return !(a == b);
}

// Size of the shared input line and of every caller's answer buffer,
// terminator included: a line holds at most 79 characters.
constexpr int LINE_SIZE = 80;

namespace pyra {

// What went wrong in a coding run. `unspecified` is settled by whoever
// knows the direction: an encoder's caller gave a bad argument, a
// decoder's caller a bad stream.
enum class Fault { unspecified, argument, stream, truncated, memory, limit, io };

// The one way a coding run fails: thrown at the fault, caught by the run's
// caller (the C API or a program's main). The run's objects release their
// memory as the exception leaves them. For Fault::memory, `what` is the
// origin of the failed allocation, or empty.
class Failure : public std::exception {
 public:
  Failure(Fault kind, std::string message)
      : kind_(kind), message_(std::move(message)) {}
  Fault kind() const { return kind_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  Fault kind_;
  std::string message_;
};

// The stages of a coding run that a caller may time or show.
enum class Stage { transform, inverse_transform, magnitudes, coding, decoding };

// Told of a run's stages as they begin and end, and of the switch of the
// greyscale coder to its low-bit-plane method (at a rate in bits per
// pixel). The library tells and never prints; programs print.
class Progress {
 public:
  virtual ~Progress() = default;
  virtual void begin(Stage) {}
  virtual void end(Stage) {}
  virtual void switching(float /*rate*/) {}
};

inline void Begin(Progress* progress, Stage stage) {
  if (progress != nullptr) progress->begin(stage);
}
inline void End(Progress* progress, Stage stage) {
  if (progress != nullptr) progress->end(stage);
}

}  // namespace pyra

[[noreturn]] void Error(const char* message);
[[noreturn]] void Error(pyra::Fault kind, const char* message);
void Warning(const char* message);
// Fails with Fault::memory when `pointer` is null.
void Test_Pointer(const void* pointer, const char* label);

// How a program reports a failure that ends it: the texts of Error and
// Test_Pointer on standard error. Returns the exit status, 1.
int Report_Failure(const pyra::Failure& failure);

char* Input_Line(const char* prompt, char* destination);
char* Pause();
int Input_Int(const char* prompt);
float Input_Float(const char* prompt);
int Input_Answer(const char* question);
FILE* Open_File(const char* prompt, const char* mode);

// Called first in every program: lets the heap, where the images and the
// coders' lists live, be backed by large pages where the system offers them
// on request (Linux with glibc). A run then maps a few 2 MiB pages instead of
// hundreds of 4 KiB ones, whose first touch each costs an exception that
// takes longer than the work done on the page. Elsewhere it does nothing.
void Use_Large_Pages();

// Gives a stream that carries a whole image a buffer of 64 KiB for as long
// as the object lives (the stream is closed first): a few large reads or
// writes instead of one system call per 4 KiB.
class Large_Buffer {
 public:
  explicit Large_Buffer(FILE* file);
  ~Large_Buffer() { delete[] data; }
  Large_Buffer(const Large_Buffer&) = delete;
  Large_Buffer& operator=(const Large_Buffer&) = delete;

 private:
  char* data;
};

class Chronometer {
 public:
  int running;
  clock_t start_ticks;
  clock_t total_ticks;

  Chronometer() : running(0), start_ticks(0), total_ticks(0) {}
  void start(const char* message);
  void stop();
  double read();
  void display(const char* message);
};

// Shows a run's stages on standard output with their processor times, in
// the programs' words. `coding` names the coding stage ("compressed" or
// "recovered").
class Console_Progress : public pyra::Progress {
 public:
  // `shows_coding_time`: the end of the coding stage shows its time too.
  Console_Progress(Chronometer& code_time, bool decoding,
                   bool shows_coding_time = false)
      : code_time_(code_time),
        decoding_(decoding),
        shows_coding_time_(shows_coding_time) {}
  void switching(float rate) override;
  void begin(pyra::Stage stage) override;
  void end(pyra::Stage stage) override;

 private:
  Chronometer& code_time_;
  bool decoding_;
  bool shows_coding_time_;
  Chronometer transform_time_;
  Chronometer magnitude_time_;
};

// Formats `seconds` the way Chronometer::display does, without the message.
void Format_Elapsed(float seconds, FILE* out);

#endif
