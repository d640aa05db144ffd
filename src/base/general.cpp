#include "base/general.h"

#include <new>

namespace pyra {

void Error(const char* message) {
  throw pyra::Failure(pyra::Fault::unspecified, message);
}

void Error(pyra::Fault kind, const char* message) {
  throw pyra::Failure(kind, message);
}

void Test_Pointer(const void* pointer, const char* label) {
  if (pointer != nullptr) return;
  throw pyra::Failure(pyra::Fault::memory, label != nullptr ? label : "");
}

Large_Buffer::Large_Buffer(FILE* file) {
  const size_t size = 1 << 16;
  data = new (std::nothrow) char[size];
  // Without it the stream keeps its own buffer: slower, not wrong.
  if (data != nullptr) setvbuf(file, data, _IOFBF, size);
}

}  // namespace pyra
