// What every fuzz harness shares: the input read whole into memory, and a
// main that runs one input, or many per process under AFL++'s compiler
// (persistent mode: the library keeps no state from one call to the next).
#ifndef PYRA_TESTS_FUZZ_HARNESS_H
#define PYRA_TESTS_FUZZ_HARNESS_H

#include <cstdint>
#include <cstdio>
#include <vector>

namespace pyra_fuzz {

inline std::vector<uint8_t> Read_Input(const char* path) {
  std::vector<uint8_t> bytes;
  if (FILE* file = std::fopen(path, "rb")) {
    uint8_t block[1 << 16];
    for (size_t read; (read = std::fread(block, 1, sizeof block, file)) > 0;)
      bytes.insert(bytes.end(), block, block + read);
    std::fclose(file);
  }
  return bytes;
}

#ifndef __AFL_LOOP
#define __AFL_LOOP(count) (first_pass ? (first_pass = false, true) : false)
#endif

// Runs `run` on the file named by the one argument; its status (0 taken,
// 1 refused) is the process's.
inline int Main(int argc, char** argv, int (*run)(const char* path)) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  bool first_pass = true;
  int status = 0;
  while (__AFL_LOOP(10000)) status = run(argv[1]);
  (void)first_pass;
  return status;
}

}  // namespace pyra_fuzz

#endif
