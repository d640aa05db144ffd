// What every module of the library shares: sizes and positions, the one way
// a coding run fails and the progress observer. The library works on memory
// alone; files, consoles, prompts and timers belong to the programs
// (apps/classic).
#ifndef PYRA_BASE_GENERAL_H
#define PYRA_BASE_GENERAL_H

#include <cstdio>  // snprintf, for the messages of failures
#include <exception>
#include <string>
#include <utility>

namespace pyra {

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

// What went wrong in a coding run, as the code that fails states it:
//   argument   the caller gave a value or called in a state that is refused
//   stream     a coded stream holds what no encoder writes
//   truncated  a coded stream ends before its header does
//   memory     an allocation failed
//   limit      a size beyond a limit that the caller or the library sets
//   io         a caller's sink refused bytes (or a program's file failed)
enum class Fault { argument, stream, truncated, memory, limit, io };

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

// Fails with a Failure of `kind`: every failure says what it is.
[[noreturn]] void Error(Fault kind, const char* message);
// Fails with Fault::memory when `pointer` is null.
void Test_Pointer(const void* pointer, const char* label);

}  // namespace pyra

#endif
