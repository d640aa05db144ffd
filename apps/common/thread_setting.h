// How many threads the programs give a coding run: every core, unless the
// environment variable PYRA_THREADS names a count (1 gives the sequential
// run; 0 or empty means every core); images under a megapixel get one.
#ifndef PYRA_APPS_COMMON_THREAD_SETTING_H
#define PYRA_APPS_COMMON_THREAD_SETTING_H

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "pyra/pyra.h"

namespace pyra_apps {

constexpr const char* THREADS_VARIABLE = "PYRA_THREADS";
constexpr const char* THREADS_REFUSAL =
    "PYRA_THREADS must be a number of threads from 0 to 256";

inline int Every_Core() {
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u,
                                     static_cast<unsigned>(PYRA_MAX_THREADS)));
}

// The count PYRA_THREADS asks for, or -1 when it holds anything but a whole
// number from 0 to PYRA_MAX_THREADS.
inline int Threads_Setting() {
  const char* text = std::getenv(THREADS_VARIABLE);
  if (text == nullptr || *text == '\0') return Every_Core();
  char* end = nullptr;
  errno = 0;
  const long count = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || count < 0 ||
      count > PYRA_MAX_THREADS)
    return -1;
  return count == 0 ? Every_Core() : static_cast<int>(count);
}

// Images below this many pixels are coded on one thread whatever the
// setting: their passes are short enough that waking a second thread costs
// about what it saves, and more on a busy machine.
constexpr long THREADED_PIXELS = 1L << 20;

// The threads of a run on an image of `pixels` pixels, given the setting.
inline int Threads_For_Image(int threads, long pixels) {
  return pixels >= THREADED_PIXELS ? threads : 1;
}

}  // namespace pyra_apps

#endif
