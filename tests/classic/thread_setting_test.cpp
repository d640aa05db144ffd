// PYRA_THREADS: the six programs write the same files whatever thread count
// it asks for, and refuse a setting that is not a count before writing
// anything.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/scratch_fixture.h"

using pyra_test::Outcome;
using pyra_test::Read_File;

namespace {

// Runs a program with PYRA_THREADS set to `threads` (unset when null).
Outcome Run_With_Threads(const char* threads, const std::string& program,
                         const std::vector<std::string>& args) {
  return pyra_test::Run_Program(program, args, "", [&] {
    // Null needs its own branch: setenv takes no null value, and an unset variable is a different
    // case from "0".
    if (threads == nullptr)
      unsetenv("PYRA_THREADS");
    else
      setenv("PYRA_THREADS", threads, 1);
    // SIGALRM by default ends a process still running after 60 seconds, so deadlocked threads
    // cannot hang the test.
    alarm(60);
  });
}

struct Pair {
  const char* what;
  std::string encoder, decoder, image;
  // Passed as they stand between the file names and the rate; the colour encoder gets two values,
  // the others three.
  std::vector<std::string> size;  // lines, pixels (and bytes) of the image
  std::string rate;
};

// The refusal test picks entry 1 by index and repeats its size and rate, so keep that entry in
// place.
const Pair kPairs[] = {
    {"grey lossless", PYRAPAK_EXE, PYRADEC_EXE, PYRA_DATA_DIR "/coins_303x384_8bit.raw",
     {"303", "384", "1"}, "0"},
    {"grey 1 bpp", PYRAPAK_EXE, PYRADEC_EXE, PYRA_DATA_DIR "/camera_512x512_8bit.raw",
     {"512", "512", "1"}, "1"},
    {"colour 1 bpp", PYRACHROM_EXE, PYRACHROMDEC_EXE, PYRA_DATA_DIR "/coffee_400x600_rgb.raw",
     {"400", "600"}, "1"},
    {"plain 1 bpp", PYRABINPAK_EXE, PYRABINDEC_EXE, PYRA_DATA_DIR "/coins_303x384_8bit.raw",
     {"303", "384", "1"}, "1"},
};

class ThreadSetting : public pyra_test::Scratch_Test {
 protected:
  // Codes and decodes with `threads`; the coded and decoded bytes.
  std::pair<std::string, std::string> Round_Trip(const Pair& pair, const char* threads) {
    // Each call reuses these two names, so the contents are returned as strings before the next
    // run overwrites them.
    const std::string coded = Path("coded"), decoded = Path("decoded");
    std::vector<std::string> args = {pair.image, coded};
    args.insert(args.end(), pair.size.begin(), pair.size.end());
    args.push_back(pair.rate);
    Outcome encode = Run_With_Threads(threads, pair.encoder, args);
    // A fatal ASSERT cannot be used in a function that returns a value; after a failure the
    // decoder still runs.
    EXPECT_EQ(encode.status, 0) << pair.what << ": " << encode.err;
    Outcome decode = Run_With_Threads(threads, pair.decoder, {"-s", coded, decoded, pair.rate});
    EXPECT_EQ(decode.status, 0) << pair.what << ": " << decode.err;
    return {Read_File(coded), Read_File(decoded)};
  }
};

TEST_F(ThreadSetting, AnyThreadCountWritesTheSameFiles) {
  for (const Pair& pair : kPairs) {
    const auto sequential = Round_Trip(pair, "1");
    // Without this, runs that all wrote nothing would compare equal.
    ASSERT_FALSE(sequential.first.empty()) << pair.what;
    // The cast gives the list a single element type; a bare nullptr would stop its deduction.
    for (const char* threads : {"2", "7", "0", static_cast<const char*>(nullptr)}) {
      const auto threaded = Round_Trip(pair, threads);
      // A plain comparison keeps the binary contents out of the failure message.
      EXPECT_TRUE(threaded == sequential)
          << pair.what << " with PYRA_THREADS=" << (threads ? threads : "(unset)");
    }
  }
}

TEST_F(ThreadSetting, ASettingThatIsNotACountIsRefused) {
  const Pair& pair = kPairs[1];
  // Not a number, a number with a tail, and the values just outside 0 to 256.
  for (const char* threads : {"x", "2x", "-1", "257"}) {
    Outcome encode = Run_With_Threads(
        threads, pair.encoder, {pair.image, Path("coded"), "512", "512", "1", "1"});
    EXPECT_EQ(encode.status, 1) << threads;
    EXPECT_NE((encode.out + encode.err)
                  .find("PYRA_THREADS must be a number of threads from 0 to 256"),
              std::string::npos)
        << threads << ": " << encode.out << encode.err;
    // No run here should create the file, so one left by an earlier setting fails the later ones
    // too.
    EXPECT_NE(access(Path("coded").c_str(), F_OK), 0) << threads;
  }
}

}  // namespace
