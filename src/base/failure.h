// The one way a coding run fails, and the kinds of fault it names. The
// library works on memory alone and never prints: its callers (the C API,
// the programs) turn a failure into a status or a message.
#ifndef PYRA_BASE_FAILURE_H
#define PYRA_BASE_FAILURE_H

#include <cstdio>  // snprintf, for the messages of failures
#include <exception>
#include <string>
#include <utility>

namespace pyra {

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

// Fails with a Failure of `kind`: every failure says what it is.
[[noreturn]] void Error(Fault kind, const char* message);
// Fails with Fault::memory when `pointer` is null.
void Test_Pointer(const void* pointer, const char* label);

}  // namespace pyra

#endif
