/*
 * Turns faults and null pointers into thrown Failure exceptions.
 */
#include "base/failure.h"

namespace pyra {

void Error(Fault kind, const char* message) { throw Failure(kind, message); }

void Test_Pointer(const void* pointer, const char* label) {
  if (pointer != nullptr) return;
  // A std::string must not be built from null.
  throw Failure(Fault::memory, label != nullptr ? label : "");
}

}  // namespace pyra
