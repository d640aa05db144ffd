/*
 * Asks the user questions on standard output, reads the answers from standard input, and reports
 * failures, warnings, processor times and coding stages. Questions reach the input through
 * Input_Line, which fills one shared line buffer; the typed questions loop around it until the
 * text is usable. Console_Progress turns stage notices into Chronometer starts and displays.
 * Separately, the glibc heap can be grown and prepared for large pages, which only works ahead of
 * the large allocations.
 */
#include "classic/console.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "common/thread_setting.h"

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace pyra::classic {
#endif

namespace {

// Overwritten by each read, and handed out by Input_Line as its result: an answer needed after the
// next question must be copied through `destination`.
char line[LINE_SIZE];

void Show_Prompt(const char* prompt) {
  if (prompt != nullptr) {
    printf("\n  %s =? ", prompt);
    fflush(stdout);
  }
}

// Reads one line into `line`. Returns false when the line did not fit: its
// remainder is consumed so that the next read starts on a fresh line.
bool Read_Line() {
  int length = 0;
  bool too_long = false;
  int c;
  while ((c = getchar()) != EOF && c != '\n') {
    // Keeps one place for the terminator, so a line of 79 characters fits and one of 80 is
    // refused.
    if (length < LINE_SIZE - 1)
      line[length++] = static_cast<char>(c);
    else
      too_long = true;
  }
  // End of input is a failure only when nothing was read: a last line without a newline still
  // counts as an answer. Ending here also keeps the repeating questions from looping forever on a
  // closed input.
  if (c == EOF && length == 0 && !too_long)
    Error(pyra::Fault::io, "line could not be read from < stdin >");
  line[length] = '\0';
  return !too_long;
}

}  // namespace

void Error(const char* message) { pyra::Error(pyra::Fault::argument, message); }

int Report_Failure(const pyra::Failure& failure) {
  if (failure.kind() == pyra::Fault::memory) {
    fputs("\n\n\a -> Error: insufficient memory.", stderr);
    if (failure.what()[0] != '\0')
      fprintf(stderr, "\nOrigin = %s\n", failure.what());
    fputs("\n Execution terminated!\n", stderr);
  } else {
    fprintf(stderr, "\n\n\a -> Error: %s\n Execution terminated!\n",
            failure.what());
  }
  return 1;
}

// Waits for ENTER after the message, so a warning consumes a line of standard input, and a '!'
// there ends the program.
void Warning(const char* message) {
  fprintf(stderr, "\n\n\a -> Warning: %s", message);
  Pause();
}

// `destination`, when given, must hold LINE_SIZE characters. Any line that begins with '!' exits
// with status 0, so no caller sees such an answer.
char* Input_Line(const char* prompt, char* destination) {
  Show_Prompt(prompt);
  while (!Read_Line()) {
    fprintf(stderr, "Line longer than %d characters: please repeat input.",
            LINE_SIZE - 1);
    Show_Prompt(prompt);
  }
  if (destination != nullptr) {
    int i = 0;
    do destination[i] = line[i];
    while (line[i++] != '\0');
  }
  if (line[0] == '!') {
    fputs("\n Program terminated by user.\n", stderr);
    exit(0);
  }
  return line;
}

char* Pause() { return Input_Line("Press ENTER to continue", nullptr); }

int Input_Int(const char* prompt) {
  for (;;) {
    Show_Prompt(prompt);
    const char* text = Input_Line(nullptr, nullptr);
    char* end;
    // strtol sets errno on overflow but never clears it: a value left by an earlier call would
    // refuse a good number.
    errno = 0;
    long value = strtol(text, &end, 10);
    // A number outside the int range is as unusable as no number at all.
    if (end != text && errno == 0 && value >= -2147483647L - 1 &&
        value <= 2147483647L)
      return static_cast<int>(value);
    fputs("Invalid data: please repeat input.", stderr);
  }
}

float Input_Float(const char* prompt) {
  for (;;) {
    Show_Prompt(prompt);
    float value;
    if (sscanf(Input_Line(nullptr, nullptr), "%f", &value) == 1) return value;
    fputs("Invalid data: please repeat input.", stderr);
  }
}

// Only the first character counts, in lower case: "yes" gives 1, while "Yes" or an empty line is
// asked again.
int Input_Answer(const char* question) {
  for (;;) {
    printf("\n  %s? (y/n) -> ", question);
    fflush(stdout);
    const char* answer = Input_Line(nullptr, nullptr);
    if (answer[0] == 'y') return 1;
    if (answer[0] == 'n') return 0;
    fputs("Please answer 'y' for 'yes' or 'n' for 'no'", stderr);
  }
}

// Never returns null; the caller owns the open file and closes it.
FILE* Open_File(const char* prompt, const char* mode) {
  for (;;) {
    Show_Prompt(prompt);
    FILE* file = fopen(Input_Line(nullptr, nullptr), mode);
    if (file != nullptr) return file;
    fputs("Cannot open file: repeat input or enter '!' to stop", stderr);
  }
}

// ------------------------------------------------------------ threads

int Program_Threads() {
  const int threads = pyra_apps::Threads_Setting();
  if (threads < 0) Error(pyra::Fault::argument, pyra_apps::THREADS_REFUSAL);
  return threads;
}

// ------------------------------------------------------------ large pages

#if defined(__linux__) && defined(__GLIBC__)

void Use_Large_Pages() {
  const uintptr_t LARGE_PAGE = 2u << 20;
  const size_t STEP = 256u << 10;
  // Large arrays come from the heap too, which grows in steps of 64 MiB of
  // address space and is never given back during a run.
  if (!mallopt(M_MMAP_THRESHOLD, 32 << 20) || !mallopt(M_TOP_PAD, 64 << 20) ||
      !mallopt(M_TRIM_THRESHOLD, 1 << 30))
    return;
  // Grow the heap now; its part from the first large-page boundary beyond
  // what malloc has touched may then take large pages.
  char* grown = static_cast<char*>(malloc(STEP));
  if (grown == nullptr) return;
  // Skips the trial block and a further 4 KiB, since pages already touched are backed by small
  // ones.
  const uintptr_t touched = reinterpret_cast<uintptr_t>(grown) + STEP + 4096;
  // Rounds up to a multiple of 2 MiB, which must be a power of two for the mask: touched =
  // 0x5412a0 gives 0x600000.
  const uintptr_t boundary = (touched + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
  // The heap's current end. It still holds after the free below, because the trim threshold set
  // above keeps the heap from shrinking.
  const uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0));
  free(grown);
  // Goes on only if more than one large page lies beyond the boundary.
  if (end <= boundary + LARGE_PAGE) return;
  if (madvise(reinterpret_cast<void*>(boundary), end - boundary,
              MADV_HUGEPAGE) != 0)
    return;
  // Hold the heap up to the boundary, so that later storage starts there
  // and the page at the boundary is first touched once it may be large.
  static void* volatile below_boundary =
      malloc(boundary - reinterpret_cast<uintptr_t>(grown));
  (void)below_boundary;
}

#else

void Use_Large_Pages() {}

#endif

// -------------------------------------------------------------- Chronometer

void Chronometer::start(const char* message) {
  if (message != nullptr) {
    puts(message);
    fflush(stdout);
  }
  // A second start leaves the first one's ticks in place, so the measured time is not cut short.
  if (running) {
    Warning("chronometer already on!");
    return;
  }
  start_ticks = clock();
  running = 1;
}

void Chronometer::stop() {
  if (!running) {
    Warning("chronometer already off!");
    return;
  }
  // Adds to the total, so successive start and stop pairs accumulate; read() includes the current
  // stretch without stopping it.
  total_ticks += clock() - start_ticks;
  running = 0;
}

double Chronometer::read() {
  clock_t ticks = total_ticks;
  if (running) ticks += clock() - start_ticks;
  return static_cast<double>(ticks) / CLOCKS_PER_SEC;
}

// 3725.5 gives 1 hour, 2 minutes and 5.50 seconds. Minutes are shown whenever hours are, even when
// they are 0.
void Format_Elapsed(float t, FILE* out) {
  int hours = static_cast<int>(t / 3600);
  t = static_cast<float>(t - 3600.0f * hours);
  int minutes = static_cast<int>(t / 60);
  t = static_cast<float>(t - 60.0f * minutes);
  if (hours != 0) fprintf(out, "%d hour%s", hours, hours > 1 ? "s, " : ", ");
  if (hours != 0 || minutes != 0)
    fprintf(out, "%d minute%s", minutes, minutes > 1 ? "s, and " : ", and ");
  fprintf(out, "%5.2f seconds.\n", t);
}

void Chronometer::display(const char* message) {
  float t = static_cast<float>(read());
  if (message != nullptr) printf(" %s ", message);
  Format_Elapsed(t, stdout);
  fflush(stdout);
}

// --------------------------------------------------------- Console_Progress

void Console_Progress::begin(pyra::Stage stage) {
  switch (stage) {
    case pyra::Stage::transform:
      // end() displays this stopwatch without stopping it, so a fresh one is needed here: starting
      // it again while running would warn and wait for ENTER.
      transform_time_ = Chronometer();
      transform_time_.start("\n  Starting image transformation...");
      break;
    case pyra::Stage::inverse_transform:
      transform_time_ = Chronometer();
      transform_time_.start("\n  Starting inverse transformation...");
      break;
    case pyra::Stage::magnitudes:
      magnitude_time_ = Chronometer();
      magnitude_time_.start("\n  Starting computation of maximum magnitudes...");
      break;
    case pyra::Stage::coding:
      // The caller's stopwatch is not reset, so coding stages add up in it; end() must stop it
      // before the next begin.
      code_time_.start("\n  Starting image compression...");
      break;
    case pyra::Stage::decoding:
      code_time_.start("\n  Starting image recovery...");
      break;
  }
}

void Console_Progress::end(pyra::Stage stage) {
  switch (stage) {
    case pyra::Stage::transform:
    case pyra::Stage::inverse_transform:
      transform_time_.display(" Image transformed in");
      break;
    case pyra::Stage::magnitudes:
      magnitude_time_.display(" Maximum magnitudes computed in");
      break;
    case pyra::Stage::coding:
    case pyra::Stage::decoding:
      code_time_.stop();
      if (shows_coding_time_)
        code_time_.display(decoding_ ? " Image recovered in"
                                     : " Image compressed in");
      break;
  }
}

void Console_Progress::switching(float rate) {
  printf("\n  Switching coding method at rate%5.2f bits/pixel.\n\n", rate);
}

}  // namespace pyra::classic
