/*
 * Reports faults by throwing, so callers continue past Test_Pointer only with a non-null pointer.
 */
#include "base/general.h"

namespace pyra {

void Error(pyra::Fault kind, const char* message) {
  throw pyra::Failure(kind, message);
}

void Test_Pointer(const void* pointer, const char* label) {
  if (pointer != nullptr) return;
  throw pyra::Failure(pyra::Fault::memory, label != nullptr ? label : "");
}

}  // namespace pyra
