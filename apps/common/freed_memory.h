// Gives the system back the pages of memory freed so far. The allocator
// keeps a large block freed in the middle of its heap (where it goes once
// earlier frees have raised its threshold for mapping blocks apart), so a
// program that drops its input before a long, growing step would still
// count the input in its peak.
#ifndef PYRA_APPS_FREED_MEMORY_H
#define PYRA_APPS_FREED_MEMORY_H

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pyra_apps {

inline void Return_Freed_Memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace pyra_apps

#endif
