// pyrabinpak and pyrabindec driven as a user drives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "support/process.h"

using pyra_test::Error_Text;
using pyra_test::Outcome;
using pyra_test::Read_File;
using pyra_test::Run_Program;
using pyra_test::Write_File;

namespace {

// PYRA_DATA_DIR must be a string literal, because it is joined to the file name at compile time.
const std::string CAMERA = PYRA_DATA_DIR "/camera_512x512_8bit.raw";
const std::string COINS = PYRA_DATA_DIR "/coins_303x384_8bit.raw";

// googletest builds a new fixture for each test, so each test calls Scratch_Dir for itself and
// removes what it got in TearDown.
class ProgramsTest : public ::testing::Test {
 protected:
  std::string dir = pyra_test::Scratch_Dir();
  void TearDown() override {
    std::string cleanup = "rm -rf '" + dir + "'";
    if (system(cleanup.c_str()) != 0) return;  // left behind: harmless
  }
  std::string Path(const std::string& name) const { return dir + "/" + name; }

  // Codes the camera sample; returns the coded file's path.
  std::string Pack(const std::string& rate, const std::string& smoothing) {
    // The name carries both settings, so codings with different settings lie side by side in one
    // test: Pack("0.5", "0") writes camera_0.5_0.bin. The same pair again overwrites its file.
    std::string coded = Path("camera_" + rate + "_" + smoothing + ".bin");
    Outcome run = Run_Program(
        PYRABINPAK_EXE, {CAMERA, coded, "512", "512", "1", rate, smoothing});
    // EXPECT, because an ASSERT macro does not compile in a function that returns a value. After a
    // failed run the path is still returned.
    EXPECT_EQ(run.status, 0) << run.err;
    return coded;
  }

  // Decodes in compare mode; returns the PSNR printed, or -1.
  static double Psnr(const std::string& coded, const std::string& original,
                     const std::string& rate) {
    Outcome run = Run_Program(PYRABINDEC_EXE, {coded, original, rate});
    EXPECT_EQ(run.status, 0) << run.err;
    std::smatch match;
    // Captures the digits between "=" and " dB PSNR". Being static, the pattern is compiled once
    // for all calls.
    static const std::regex psnr("= *([0-9.]+) dB PSNR");
    // The -1 lies below any bound the callers set with EXPECT_GT, so output without a PSNR fails
    // there.
    if (!std::regex_search(run.out, match, psnr)) return -1;
    // `match` points into run.out, so `run` has to stay alive until the number is read.
    return std::stod(match[1]);
  }
};

// 64-bit FNV-1a: xor each byte in, then multiply, wrapping modulo 2^64. Empty input returns the
// starting value.
uint64_t Fnv1a(const std::string& bytes) {
  uint64_t hash = 14695981039346656037ull;
  // The unsigned loop variable matters: a signed 0xFF would be extended to 64 one bits and change
  // the hash.
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

TEST_F(ProgramsTest, UsageTextsByteForByte) {
  Outcome pack = Run_Program(PYRABINPAK_EXE, {"-u"});
  EXPECT_EQ(pack.status, 0);
  // The expected text contains the program's path exactly as it was started, so the usage text
  // must echo that path.
  EXPECT_EQ(pack.out,
            std::string("\n* Usage:\n\n") + PYRABINPAK_EXE +
                " image_file coded_file number_lines\n"
                "\tpixels/line bytes/pixel bpp_rate [smoothing] \n\n");
  // One argument alone is too few for either mode; the decoder answers with its usage text and
  // status 0.
  Outcome dec = Run_Program(PYRABINDEC_EXE, {"anything"});
  EXPECT_EQ(dec.status, 0);
  EXPECT_EQ(dec.out,
            std::string("\n* Usage to compare the recovered image with the "
                        "original:\n\n") +
                PYRABINDEC_EXE +
                "  coded_file  original_image  bpp_rate\n"
                "\n* Usage to save the recovered image:\n\n" +
                PYRABINDEC_EXE +
                " -s  coded_file  new_image_file  bpp_rate \n\n");
}

TEST_F(ProgramsTest, RoundTripsGainWithRateWithAndWithoutSmoothing) {
  for (const char* smoothing : {"0", "3"}) {
    // Starts again for each smoothing. The lowest rate has to pass 2 dB, and each later rate must
    // beat the one before by more than 2 dB: after 28 dB, 30 is not enough.
    double previous = 0;
    for (const char* rate : {"0.125", "0.5", "2"}) {
      std::string coded = Pack(rate, smoothing);
      double psnr = Psnr(coded, CAMERA, rate);
      EXPECT_GT(psnr, previous + 2)
          << "smoothing " << smoothing << " rate " << rate;
      previous = psnr;
    }
  }
}

TEST_F(ProgramsTest, FileStopsAtTheBudgetAndReadsBackAtLowerRates) {
  std::string whole = Pack("1", "0");
  // 1 bpp of 512 x 512: budget 32767 bytes, reached after a whole test.
  size_t size = Read_File(whole).size();
  EXPECT_GE(size, 32768u);
  // A file that stops past a budget of 32767 has at least 32768 bytes; the upper bound allows an
  // overshoot of 5.
  EXPECT_LE(size, 32772u);
  // The first quarter of a 1 bpp file is a 0.25 bpp file.
  std::string quarter = Pack("0.25", "0");
  // Exact equality of doubles works here because both are parsed from the printed text.
  EXPECT_EQ(Psnr(whole, CAMERA, "0.25"), Psnr(quarter, CAMERA, "0.25"));
}

TEST_F(ProgramsTest, SavedImageIsTheComparedImage) {
  std::string coded = Pack("0.5", "2");
  std::string saved = Path("saved.raw");
  // The letter x is accepted together with s here, while -x alone is refused further down.
  Outcome save = Run_Program(PYRABINDEC_EXE, {"-sx", coded, saved, "0.5"});
  EXPECT_EQ(save.status, 0) << save.err;
  // One byte per pixel and nothing else: the saved image has no header.
  EXPECT_EQ(Read_File(saved).size(), 512u * 512u);
  EXPECT_EQ(save.out.find("Rate ="), std::string::npos);
  // The saved file is what compare measures against the original.
  Outcome same = Run_Program(PYRABINDEC_EXE, {coded, saved, "0.5"});
  EXPECT_NE(same.out.find("no differences encountered\n"), std::string::npos);
  Outcome wrong = Run_Program(PYRABINDEC_EXE, {"-x", coded, saved, "0.5"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, Error_Text("invalid command-line option"));
}

TEST_F(ProgramsTest, PinnedCodedBytes) {
  // Any change to the coded bytes fails here, even one that decodes just as well. A deliberate
  // change of the coding needs new constants.
  EXPECT_EQ(Fnv1a(Read_File(Pack("0.5", "0"))), 0x34e878d2d0c667d4ull);
  std::string coins = Path("coins.bin");
  // 303 lines of 384 pixels, so that swapped dimensions would show, which the square camera image
  // cannot reveal.
  Outcome run = Run_Program(PYRABINPAK_EXE,
                            {COINS, coins, "303", "384", "1", "0.3", "3"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Fnv1a(Read_File(coins)), 0xdd439b7cf2cef590ull);
  // The hash shows that the bytes are the same, not that they decode; this does.
  EXPECT_GT(Psnr(coins, COINS, "0.3"), 20);
}

TEST_F(ProgramsTest, DecoderReportsRatesAndRefusesOtherFiles) {
  std::string coded = Pack("0.25", "0");
  // Rate 0: the budget is -1, the decoder stops at its first test.
  Outcome empty = Run_Program(PYRABINDEC_EXE, {coded, CAMERA, "0"});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_NE(empty.out.find("\n  Image size = 512 x 512, 1 byte(s)/pixel\n"),
            std::string::npos);
  EXPECT_NE(empty.out.find("\n  Rate = 0.000 bits/pixel --> mean squared-"),
            std::string::npos);
  // Above the coded rate the stream runs out.
  Outcome beyond = Run_Program(PYRABINDEC_EXE, {coded, CAMERA, "0.3"});
  EXPECT_EQ(beyond.status, 1);
  EXPECT_EQ(beyond.err, Error_Text("< Decoder > cannot read from file"));
  // A file of the arithmetic-coded codec begins with "o".
  std::string other = Path("other.pyr");
#ifdef PYRAPAK_EXE
  Outcome pak =
      Run_Program(PYRAPAK_EXE, {CAMERA, other, "512", "512", "1", "0.25"});
  // Stops here, since without the file the refusal below would fail for another reason.
  ASSERT_EQ(pak.status, 0) << pak.err;
#else
  Write_File(other, "o\x12\x34");
#endif
  Outcome refused = Run_Program(PYRABINDEC_EXE, {other, CAMERA, "0.25"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, Error_Text("invalid < Decoder > file"));
}

TEST_F(ProgramsTest, EncoderRefusesWhatItCannotCode) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  std::string step = Path("step16.raw");
  // Two-byte samples, a step from 0 to 65535: with strong smoothing the
  // largest coefficient needs a threshold exponent above 31.
  std::string line;
  // Two zero bytes need the count constructor: a literal "\0\0" would convert to an empty string.
  // Both bytes of a sample are equal, so byte order plays no part.
  for (int j = 0; j < 512; ++j)
    line += j < 256 ? std::string(2, '\0') : "\xFF\xFF";
  std::string image;
  for (int i = 0; i < 512; ++i) image += line;
  Write_File(step, image);
  const std::string out = Path("out.bin");
  // Limits are probed one step outside: 8193 lines, smoothing 8. Smoothing 7 itself is accepted,
  // as the last case gets as far as its coefficients.
  const Case cases[] = {
      {{CAMERA, out, "512", "512", "1", "0"},
       "rate must be above 0 bits/pixel: there is no lossless mode"},
      {{CAMERA, out, "512", "512", "1", "-1"},
       "rate must be above 0 bits/pixel: there is no lossless mode"},
      {{CAMERA, out, "8193", "512", "1", "1"}, "Image is too large!"},
      {{CAMERA, out, "512", "512", "1", "1", "8"},
       "invalid < Image_BW > smoothing factor"},
      {{step, out, "512", "512", "2", "1", "7"},
       "< Image_BW > coefficients are too large for the coded file"},
  };
  for (const Case& c : cases) {
    Outcome run = Run_Program(PYRABINPAK_EXE, c.args);
    EXPECT_EQ(run.status, 1) << c.message;
    // Compares all of the error output, so an additional message fails too.
    EXPECT_EQ(run.err, Error_Text(c.message));
  }
  // The same image with less smoothing fits, and comes back at 2 bytes.
  Outcome fits =
      Run_Program(PYRABINPAK_EXE, {step, out, "512", "512", "2", "1", "5"});
  EXPECT_EQ(fits.status, 0) << fits.err;
}

TEST_F(ProgramsTest, PromptedRunsMatchTheCommandLine) {
  std::string coded = Path("prompted.bin");
  // With no arguments the program asks, and the text is its standard input, one answer per line in
  // the order of the command line.
  Outcome pack = Run_Program(PYRABINPAK_EXE, {},
                             CAMERA + "\n" + coded + "\n512\n512\n1\n0.5\n");
  EXPECT_EQ(pack.status, 0) << pack.err;
  EXPECT_NE(pack.out.find("\n  Rate (bits/pixel) =? "), std::string::npos);
  // No smoothing was given, so equal bytes also show that it defaults to 0.
  EXPECT_EQ(Read_File(coded), Read_File(Pack("0.5", "0")));

  // Interactive: rate 0.25 and 0.5, compared, the second one saved.
  std::string saved = Path("saved.raw");
  // The answers must follow the order of the prompts; one line too few would shift all those after
  // it.
  Outcome dec = Run_Program(PYRABINDEC_EXE, {},
                            "y\n" + coded + "\ny\n" + CAMERA +
                                "\n0.25\nn\ny\n0.5\ny\n" + saved + "\nn\n");
  EXPECT_EQ(dec.status, 0) << dec.err;
  EXPECT_NE(dec.out.find("\n  Code rate (bits/pixel) =? "), std::string::npos);
  EXPECT_EQ(Read_File(saved).size(), 512u * 512u);

  // Rate sweep: one results line per rate.
  std::string results = Path("results.txt");
  Outcome sweep = Run_Program(
      PYRABINDEC_EXE, {},
      "n\n" + coded + "\n" + CAMERA + "\n" + results + "\n0.125\n0.5\n0.125\n");
  EXPECT_EQ(sweep.status, 0) << sweep.err;
  std::string table = Read_File(results);
  // From 0.125 to 0.5 in steps of 0.125 gives 0.125, 0.25, 0.375 and 0.5: four lines, the end rate
  // included.
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 4) << table;
  EXPECT_EQ(table.substr(0, 10), "   0.1250 ");
}

}  // namespace
