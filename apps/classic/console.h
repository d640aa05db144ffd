// The classic programs' console: prompts and their answers, warnings, the
// report of a failure that ends a program, the processor-time stopwatch and
// the progress observer that shows a run's stages, and large pages for the
// heap.
#ifndef PYRA_APPS_CONSOLE_H
#define PYRA_APPS_CONSOLE_H

#include <cstdio>
#include <ctime>

#include "base/failure.h"
#include "base/progress.h"

namespace pyra::classic {

// Size of the shared input line and of every caller's answer buffer,
// terminator included: a line holds at most 79 characters.
constexpr int LINE_SIZE = 80;

void Warning(const char* message);

// How a program reports a failure that ends it: the texts of Error and
// Test_Pointer on standard error, whatever the failure's kind but memory.
// Returns the exit status, 1.
int Report_Failure(const pyra::Failure& failure);

// The library's failures state their kind (pyra::Error); a program may end
// with its message alone, which it reports alike: a refusal of what its
// user gave (Fault::argument).
using pyra::Error;
[[noreturn]] void Error(const char* message);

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

// Threads of a coding run: every core, or as PYRA_THREADS says; refuses a
// setting that is not a count.
int Program_Threads();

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

}  // namespace pyra::classic

#endif
