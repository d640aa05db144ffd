// Numbers typed by the user: a command-line argument must be wholly a
// number, and a rate too large for a float is taken as the largest float,
// which asks for as much as there is, rather than as infinity.
#ifndef PYRA_APPS_COMMAND_LINE_NUMBERS_H
#define PYRA_APPS_COMMAND_LINE_NUMBERS_H

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace pyra::classic {

// A float that came out infinite from digits alone overflowed: it is held
// at the largest float of its sign. An infinity the user spelt ("inf")
// stays one.
inline float Largest_If_Overflowed(float value, const char* text) {
  if (!std::isinf(value) || std::strpbrk(text, "iI") != nullptr) return value;
  return std::copysign(FLT_MAX, value);
}

// The integer of `text`, held within the int range (so that the range
// checks of the programs refuse it); false when `text` is not wholly an
// integer.
inline bool Whole_Int(const char* text, int* value) {
  char* end;
  errno = 0;
  const long long number = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0') return false;
  if (errno == ERANGE || number > INT_MAX || number < INT_MIN)
    *value = number < 0 ? INT_MIN : INT_MAX;
  else
    *value = static_cast<int>(number);
  return true;
}

// The rate of `text` as the programs have always rounded it (to double,
// then float); false when `text` is not wholly a number.
inline bool Whole_Rate(const char* text, float* value) {
  char* end;
  const double number = std::strtod(text, &end);
  if (end == text || *end != '\0') return false;
  if (std::isnan(number))
    *value = static_cast<float>(number);
  else if (std::fabs(number) > FLT_MAX)
    *value = Largest_If_Overflowed(std::copysign(INFINITY, number), text);
  else
    *value = static_cast<float>(number);
  return true;
}

// The refusal of an argument `name` (as the usage text names it) whose
// `text` is not a number of the kind asked.
inline std::string Not_A_Number(const char* name, const char* text,
                                const char* kind) {
  return std::string(name) + " \"" + text + "\" is not " + kind;
}

}  // namespace pyra::classic

#endif
