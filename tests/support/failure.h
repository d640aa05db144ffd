// In-process checks of library failures and of what library code prints.
#ifndef PYRA_TESTS_FAILURE_H
#define PYRA_TESTS_FAILURE_H

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "base/failure.h"

namespace pyra_test {

// The pyra::Failure a body threw: no kind and "" if it threw none.
struct Caught_Failure {
  std::optional<pyra::Fault> kind;
  std::string message;
};

template <class Body>
Caught_Failure Catch_Failure(Body&& body) {
  try {
    body();
  } catch (const pyra::Failure& failure) {
    return {failure.kind(), failure.what()};
  }
  return {};
}

// The message of the pyra::Failure `body` throws, or "" if it throws none.
template <class Body>
std::string Failure_Message(Body&& body) {
  return Catch_Failure(body).message;
}

struct Printed {
  std::string out;
  std::string err;
};

// Points a standard stream's descriptor at a scratch file until destroyed,
// also when the body it watches throws.
class Stream_Capture {
 public:
  explicit Stream_Capture(FILE* stream) : stream_(stream), file_(tmpfile()) {
    fflush(stream_);
    saved_ = dup(fileno(stream_));
    if (file_ != nullptr) dup2(fileno(file_), fileno(stream_));
  }
  ~Stream_Capture() {
    Restore();
    if (file_ != nullptr) fclose(file_);
  }
  Stream_Capture(const Stream_Capture&) = delete;
  Stream_Capture& operator=(const Stream_Capture&) = delete;

  std::string Text() {
    Restore();
    std::string text;
    if (file_ == nullptr) return "(capture failed)";
    rewind(file_);
    for (int c; (c = getc(file_)) != EOF;) text += static_cast<char>(c);
    return text;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    fflush(stream_);
    dup2(saved_, fileno(stream_));
    close(saved_);
    saved_ = -1;
  }

  FILE* stream_;
  FILE* file_;
  int saved_ = -1;
};

// What `body` prints on standard output and standard error, run in this
// process; a Failure it throws passes on once the streams are restored.
template <class Body>
Printed Capture_Output(Body&& body) {
  Stream_Capture out(stdout), err(stderr);
  body();
  Printed printed;
  printed.out = out.Text();
  printed.err = err.Text();
  return printed;
}

}  // namespace pyra_test

#endif
