// Tables of coded files that no encoder wrote, run through a decoder in save
// mode: each must end normally or with exactly one Error, never otherwise.
#ifndef PYRA_TESTS_BAD_FILES_H
#define PYRA_TESTS_BAD_FILES_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace pyra_test {

struct Bad_File {
  const char* name;
  std::string bytes;
  const char* rate;     // the decoder's rate argument
  const char* message;  // the Error text, or nullptr for a normal end
};

inline std::string Repeat(int count, char byte) { return std::string(count, byte); }

// Bytes of a fixed pseudo-random sequence.
inline std::string Noise(int count, unsigned seed) {
  std::string bytes;
  for (int i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes += static_cast<char>(seed >> 23);
  }
  return bytes;
}

inline void Expect_Outcome(const std::string& decoder, const std::string& dir,
                           const Bad_File& bad) {
  SCOPED_TRACE(bad.name);
  const std::string coded = dir + "/bad.coded", image = dir + "/bad.raw";
  Write_File(coded, bad.bytes);
  Outcome run = Run_Program(decoder, {"-s", coded, image, bad.rate});
  if (bad.message != nullptr) {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, Error_Text(bad.message));
  } else {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("Image recovered in"), std::string::npos);
  }
}

inline void Expect_Outcomes(const std::string& decoder, const std::string& dir,
                            const std::vector<Bad_File>& files) {
  for (const Bad_File& bad : files) Expect_Outcome(decoder, dir, bad);
}

}  // namespace pyra_test

#endif
