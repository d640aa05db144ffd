// pyrapak and pyradec driven as a user drives them: command lines, prompts,
// coded files, decoded images and the results file of a rate sweep.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "support/process.h"

using pyra_test::Error_Text;
using pyra_test::Outcome;
using pyra_test::Read_File;
using pyra_test::Write_File;

namespace {

// Both samples are raw files with no header, so each call has to pass the size in the file's name,
// lines first: 512 by 512 here, 303 lines of 384 pixels for the coins.
const std::string kCamera = PYRA_DATA_DIR "/camera_512x512_8bit.raw";
const std::string kCoins = PYRA_DATA_DIR "/coins_303x384_8bit.raw";
const char kUserStop[] = "\n Program terminated by user.\n";

// The program's own path goes into the text, so callers must pass the same string they ran the
// program with, or an exact comparison fails.
std::string Banner(const std::string& program) {
  return "\n\t* Please read the file `pyrapak.doc' for instructions"
         "\n\t\t(its last section holds the legal notices)"
         "\n\t* Use `" +
         program + " -u' for command-line usage information\n\n";
}

// The input becomes the program's standard input. With the default empty string a program that
// prompts meets end of input at its first question and exits with status 1 instead of waiting.
Outcome Pak(const std::vector<std::string>& args,
            const std::string& input = "") {
  return pyra_test::Run_Program(PYRAPAK_EXE, args, input);
}
Outcome Dec(const std::vector<std::string>& args,
            const std::string& input = "") {
  return pyra_test::Run_Program(PYRADEC_EXE, args, input);
}

// Synthetic samples from a fixed generator, the same on every platform.
std::vector<int> Noise(int count, int top, uint32_t seed) {
  std::vector<int> values(count);
  for (int& v : values) {
    // The multiplication wraps modulo 2^32, which is well defined for uint32_t; a signed seed
    // would overflow.
    seed = seed * 1664525u + 1013904223u;
    // The lowest 8 bits are dropped because the low bits of a generator with a power-of-two
    // modulus repeat after short periods. Adding 1u makes the range include the top: 255 gives a
    // remainder modulo 256, so values run from 0 to 255.
    v = static_cast<int>((seed >> 8) % (top + 1u));
  }
  return values;
}

// Samples are written high byte first, with no header or line padding. With 2 bytes, 4660 (0x1234)
// becomes 0x12, 0x34; with 1 byte only the low 8 bits are kept, so samples must lie in 0 to 255
// there.
std::string Raw_Bytes(const std::vector<int>& samples, int bytes) {
  std::string raw;
  for (int v : samples) {
    if (bytes == 2) raw += static_cast<char>(v >> 8);
    raw += static_cast<char>(v & 255);
  }
  return raw;
}

// The 64-bit FNV-1a hash: xor the byte in, then multiply, modulo 2^64. The loop variable is
// unsigned because a signed char above 127 would be sign-extended and change the upper bits of the
// hash.
uint64_t Fnv1a(const std::string& bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// PSNR of the "Rate =" lines of a decoder's output, in order.
std::vector<double> Psnr_Values(const std::string& out) {
  std::vector<double> values;
  // A Rate line holds two numbers after equals signs. The mean squared-error is not followed by
  // "dB PSNR", so the match fails there and succeeds at the second one. The regex is a named
  // variable because the iterators keep a pointer to it.
  std::regex line("=\\s*([0-9.]+) dB PSNR");
  for (auto m = std::sregex_iterator(out.begin(), out.end(), line);
       m != std::sregex_iterator(); ++m)
    values.push_back(std::stod((*m)[1]));
  return values;
}

// Puts a backslash before each character that is special in a regex, so program text can be
// embedded in a larger pattern and match itself: "a.b" becomes "a\.b". In the replacement, $&
// stands for the matched character.
std::string Regex_Escape(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"),
                            R"(\$&)");
}

// Each search restarts one character after the last find, so overlapping occurrences count too:
// "aa" is found twice in "aaa".
int Count(const std::string& text, const std::string& part) {
  int found = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1))
    ++found;
  return found;
}

// Googletest builds a new fixture object for each test, so each one works in its own scratch
// directory and can use fixed file names such as coded.pyr without meeting another test's files.
class ProgramTest : public ::testing::Test {
 protected:
  std::string dir = pyra_test::Scratch_Dir();
  void TearDown() override {
    // The directory is removed even when an assertion has ended the test body early, since
    // TearDown still runs then. The quotes keep a path with spaces in one piece.
    std::string cleanup = "rm -rf '" + dir + "'";
    if (system(cleanup.c_str()) != 0) ADD_FAILURE() << cleanup;
  }
  std::string Path(const std::string& name) const { return dir + "/" + name; }

  std::string Image(const std::string& name, const std::vector<int>& samples,
                    int bytes) {
    Write_File(Path(name), Raw_Bytes(samples, bytes));
    return Path(name);
  }

  // Codes an image; fails the test on any error.
  std::string Code(const std::string& picture, int lines, int pixels, int bytes,
                   const std::string& rate,
                   const std::string& name = "coded.pyr") {
    // The default name is reused, so a second call in the same test overwrites the first file.
    // Tests that need two coded files at once pass different names.
    Outcome run = Pak({picture, Path(name), std::to_string(lines),
                       std::to_string(pixels), std::to_string(bytes), rate});
    // This has to be an EXPECT: the ASSERT macros return without a value and do not compile in a
    // function that returns a string. The caller therefore goes on after a failure.
    EXPECT_EQ(run.status, 0) << run.err;
    return Path(name);
  }

  // Decodes to a raw file and returns its bytes.
  std::string Decoded(const std::string& coded, const std::string& rate) {
    // The -s option makes the decoder save the picture; without it the second file name would be
    // read as the original to compare with. The bytes are returned, not the path, so two results
    // can be compared although both calls write decoded.raw.
    Outcome run = Dec({"-s", coded, Path("decoded.raw"), rate});
    EXPECT_EQ(run.status, 0) << run.err;
    return Read_File(Path("decoded.raw"));
  }
};

// ------------------------------------------------------------ dialogue

TEST_F(ProgramTest, OneArgumentPrintsOnlyTheUsage) {
  // The second argument is no option at all: it is the count of one argument, not its text, that
  // selects the usage.
  for (const char* argument : {"-u", "x"}) {
    Outcome pak = Pak({argument});
    EXPECT_EQ(pak.status, 0);
    EXPECT_EQ(pak.err, "");
    // Comparing the whole output also shows that neither the banner nor a prompt is printed in
    // this case.
    EXPECT_EQ(pak.out,
              std::string("\n* Usage:\n\n") + PYRAPAK_EXE +
                  " image_file coded_file number_lines\n"
                  "\tpixels/line bytes/pixel bpp_rate [smoothing]"
                  "\n\nFor lossless compression use bpp_rate = 0 \n\n");
    Outcome dec = Dec({argument});
    EXPECT_EQ(dec.status, 0);
    EXPECT_EQ(dec.err, "");
    EXPECT_EQ(dec.out,
              std::string("\n* Usage to compare the recovered image with the "
                          "original:\n\n") +
                  PYRADEC_EXE +
                  "  coded_file  original_image  bpp_rate\n"
                  "\n* Usage to save the recovered image:\n\n" +
                  PYRADEC_EXE +
                  " -s  coded_file  new_image_file  bpp_rate"
                  "\n\nFor lossless recovery use bpp_rate = 0 \n\n");
  }
}

TEST_F(ProgramTest, BannerThenPromptsWhereBangOrEndOfInputStops) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* prompt;
  };
  // Each list has a length that fits neither the usage (one argument) nor a full command line (6
  // or 7 for pyrapak, 3 or 4 for pyradec), so the arguments are ignored and the dialogue starts.
  const Case cases[] = {
      {PYRAPAK_EXE, {}, "\n  File with original image =? "},
      {PYRAPAK_EXE, {"a", "b"}, "\n  File with original image =? "},
      {PYRADEC_EXE, {}, "\n  Interactive mode? (y/n) -> "},
      {PYRADEC_EXE,
       {"a", "b", "c", "d", "e"},
       "\n  Interactive mode? (y/n) -> "},
  };
  for (const Case& c : cases) {
    // A line with "!" is an orderly stop with status 0. Input that ends without an answer is an
    // error with status 1, as the second run shows.
    Outcome stopped = pyra_test::Run_Program(c.program, c.args, "!\n");
    EXPECT_EQ(stopped.status, 0);
    EXPECT_EQ(stopped.out, Banner(c.program) + c.prompt);
    EXPECT_EQ(stopped.err, kUserStop);
    Outcome ended = pyra_test::Run_Program(c.program, c.args, "");
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.err, Error_Text("line could not be read from < stdin >"));
  }
}

TEST_F(ProgramTest, PromptedRunEqualsCommandLineRun) {
  // The same picture is coded once through arguments and once through answers given in the same
  // order. The two files must agree byte for byte.
  Code(kCamera, 512, 512, 1, "0.5", "line.pyr");
  Outcome prompted =
      Pak({}, kCamera + "\n" + Path("asked.pyr") + "\n512\n512\n1\n0.5\n");
  ASSERT_EQ(prompted.status, 0) << prompted.err;
  EXPECT_EQ(Read_File(Path("asked.pyr")), Read_File(Path("line.pyr")));
  // A find result of 0 means the output starts with this text. The prompts follow one another
  // directly because input from a pipe is not echoed.
  EXPECT_EQ(prompted.out.find(Banner(PYRAPAK_EXE) +
                              "\n  File with original image =? "
                              "\n  File with compressed image =? "
                              "\n  Number of image lines =? "
                              "\n  Number of pixels per line =? "
                              "\n  Number of bytes per pixel =? "
                              "\n  Rate (bits/pixel, 0 = lossless) =? "),
            0u);
}

TEST_F(ProgramTest, EncoderReportsEveryStage) {
  Outcome run = Pak({kCoins, Path("c.pyr"), "303", "384", "1", "0.5"});
  ASSERT_EQ(run.status, 0);
  // The size is read from the file on disk and put into the pattern, so the number the encoder
  // reports must be the true one.
  std::string size = std::to_string(Read_File(Path("c.pyr")).size());
  std::regex expected(
      Regex_Escape(Banner(PYRAPAK_EXE)) +
      "\n  Starting image transformation\\.\\.\\.\n"
      "  Image transformed in [ 0-9]\\d\\.\\d\\d seconds\\.\n"
      "\n  Starting computation of maximum magnitudes\\.\\.\\.\n"
      "  Maximum magnitudes computed in [ 0-9]\\d\\.\\d\\d seconds\\.\n"
      "\n  Starting image compression\\.\\.\\.\n"
      "  Image compressed in [ 0-9]\\d\\.\\d\\d seconds\\.\n"
      "\n  Compressed file size = " +
      size +
      " bytes \\( 0\\.500 bits/pixel\\)\\.\n"
      " \n  Total execution time \\(I/O included\\) = [ 0-9]\\d\\.\\d\\d "
      "seconds\\.\n"
      " \n");
  // A full match, not a search: a missing, extra or reordered line fails. Times vary between runs,
  // so the pattern fixes just their form, two places before the point and two after.
  EXPECT_TRUE(std::regex_match(run.out, expected)) << run.out;
}

TEST_F(ProgramTest, DecoderReportsOnePassOfCompareMode) {
  std::string coded = Code(kCamera, 512, 512, 1, "0.5");
  Outcome run = Dec({coded, kCamera, "0.5"});
  ASSERT_EQ(run.status, 0);
  // The leading class accepts whatever comes before the image size, line breaks included; a plain
  // dot does not match a line break in this regex grammar.
  std::regex expected(
      "[\\s\\S]*\n\n  Image size = 512 x 512, 1 byte\\(s\\)/pixel\n"
      "\n  Starting image recovery\\.\\.\\.\n"
      "  Image recovered in [ 0-9]\\d\\.\\d\\d seconds\\.\n"
      "\n  Starting inverse transformation\\.\\.\\.\n"
      "  Image transformed in [ 0-9]\\d\\.\\d\\d seconds\\.\n"
      "\n  Rate = 0\\.500 bits/pixel --> mean squared-error = *\\d+\\.\\d{3} "
      "= *\\d+\\.\\d\\d dB PSNR\n"
      " \n  Total execution time \\(I/O included\\) = [ 0-9]\\d\\.\\d\\d "
      "seconds\\.\n"
      " \n");
  EXPECT_TRUE(std::regex_match(run.out, expected)) << run.out;
}

// ------------------------------------------------------ lossless coding

TEST_F(ProgramTest, LosslessIsExactForAnyPixelSize) {
  struct Case {
    std::string name;
    int lines, pixels, bytes;
    std::vector<int> samples;
  };
  // The largest sum is 255 * 251 + 299 * 97 = 93008, which wraps to 27472. The picture is thus
  // smooth except for jumps of nearly the whole 16-bit range, which lossless coding must also
  // restore.
  std::vector<int> ramp;
  for (int i = 0; i < 256; ++i)
    for (int j = 0; j < 300; ++j) ramp.push_back((i * 251 + j * 97) % 65536);
  // The cases pair extremes: noise whose coded file may outgrow the raw one, and flat pictures
  // with nothing to code but the mean. The last has the top 16-bit value and 121 lines, the
  // smallest count the encoder accepts for that side.
  const Case cases[] = {
      {"noise8", 128, 160, 1, Noise(128 * 160, 255, 1)},     // > 8 bits/pixel
      {"noise16", 130, 200, 2, Noise(130 * 200, 65535, 2)},  // > 16 bits/pixel
      {"ramp16", 256, 300, 2, ramp},
      {"flat", 128, 128, 1, std::vector<int>(128 * 128, 200)},
      {"flat16", 121, 129, 2, std::vector<int>(121 * 129, 65535)},
  };
  for (const Case& c : cases) {
    std::string original = Image(c.name, c.samples, c.bytes);
    std::string coded = Code(original, c.lines, c.pixels, c.bytes, "0");
    EXPECT_EQ(Decoded(coded, "0"), Read_File(original)) << c.name;
  }
  // A real picture is checked both ways, by the saved bytes and by the decoder's own comparison
  // with the original.
  std::string coded = Code(kCoins, 303, 384, 1, "0");
  EXPECT_EQ(Decoded(coded, "0"), Read_File(kCoins));
  Outcome compared = Dec({coded, kCoins, "0"});
  EXPECT_NE(compared.out.find("no differences encountered\n"),
            std::string::npos);
}

TEST_F(ProgramTest, RatesThatAreNotPositiveNumbersMeanLossless) {
  // The file coded at rate 0 is the reference. The others go to another name, because zero.pyr is
  // decoded again below.
  std::string lossless = Read_File(Code(kCoins, 303, 384, 1, "0", "zero.pyr"));
  for (const char* rate : {"-1", "nan", "inf", "-inf"})
    EXPECT_EQ(Read_File(Code(kCoins, 303, 384, 1, rate, "other.pyr")), lossless)
        << rate;
  for (const char* rate : {"0", "-2", "nan", "inf"}) {
    Outcome run = Dec({Path("zero.pyr"), kCoins, rate});
    EXPECT_EQ(run.status, 0) << rate;
    EXPECT_NE(run.out.find("no differences encountered"), std::string::npos)
        << rate;
  }
  // Text that is not a number is no rate at all.
  Outcome text = Dec({Path("zero.pyr"), kCoins, "abc"});
  // "nan" and "inf" parse as numbers and mean lossless, whereas text that does not parse is
  // refused.
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.err, Error_Text("bpp_rate \"abc\" is not a number"));
}

// ------------------------------------------------------ lossy coding

TEST_F(ProgramTest, CodedSizeStopsAtTheBudgetAndPsnrRisesWithRate) {
  struct Case {
    const char* rate;
    // In bytes, rounded down. For rate 0.1: 303 * 384 = 116352 pixels, 116352 / 8 = 14544 bytes at
    // one bit per pixel, times 0.1 is 1454.4, less 1 is 1453.
    int budget;
  };
  // budget = rate / (8 / (303 x 384)) - 1
  const Case cases[] = {
      {"0.1", 1453}, {"0.25", 3635}, {"0.5", 7271}, {"1", 14543}};
  std::vector<double> psnr;
  for (const Case& c : cases) {
    std::string coded = Code(kCoins, 303, 384, 1, c.rate);
    int size = static_cast<int>(Read_File(coded).size());
    // The file must use up its budget and may pass it by at most 3 bytes.
    EXPECT_GE(size, c.budget) << c.rate;
    EXPECT_LE(size, c.budget + 3) << c.rate;
    Outcome run = Dec({coded, kCoins, c.rate});
    std::vector<double> values = Psnr_Values(run.out);
    // Fatal on purpose, since the next line reads the first element.
    ASSERT_EQ(values.size(), 1u) << run.out;
    psnr.push_back(values[0]);
  }
  // Every step to a higher rate must gain more than 1 dB, so a decoder that ignored the extra
  // bytes would fail.
  for (size_t n = 1; n < psnr.size(); ++n) EXPECT_GT(psnr[n], psnr[n - 1] + 1);
  EXPECT_GT(psnr[0], 20);
}

TEST_F(ProgramTest, FileCodedAtOneBitReadAtAQuarter) {
  std::string high = Code(kCamera, 512, 512, 1, "1", "high.pyr");
  std::string low = Code(kCamera, 512, 512, 1, "0.25", "low.pyr");
  // The start of a file coded at a high rate serves as the file of a lower rate: decoding the 1
  // bit file at 0.25 must give the very pixels of the file coded at 0.25.
  std::string from_high = Decoded(high, "0.25");
  EXPECT_EQ(from_high, Decoded(low, "0.25"));
  // Without this check, a decoder that ignored its rate argument might still pass part of the
  // test.
  EXPECT_NE(from_high, Decoded(high, "1"));
  std::vector<double> quarter = Psnr_Values(Dec({high, kCamera, "0.25"}).out);
  std::vector<double> full = Psnr_Values(Dec({high, kCamera, "1"}).out);
  ASSERT_EQ(quarter.size(), 1u);
  ASSERT_EQ(full.size(), 1u);
  EXPECT_LT(quarter[0] + 3, full[0]);
}

TEST_F(ProgramTest, DecodingFarBeyondTheCodedRateRunsOutOfFile) {
  // The file holds about 1453 bytes, while decoding at 1 bit per pixel asks for about 14543, ten
  // times as many. The decoder reports an error instead of showing what it has.
  std::string coded = Code(kCoins, 303, 384, 1, "0.1");
  Outcome run = Dec({coded, kCoins, "1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, Error_Text("< Decoder > end of file reached"));
}

TEST_F(ProgramTest, HeaderCarriesSizePlanesBytesSmoothingAndMean) {
  Code(kCamera, 512, 512, 1, "0.1", "plain.pyr");
  Outcome smoothed =
      Pak({kCamera, Path("smooth.pyr"), "512", "512", "1", "0.1", "5"});
  ASSERT_EQ(smoothed.status, 0);
  std::string plain = Read_File(Path("plain.pyr"));
  // 6 + 6 + 8 + 8 + 5 + 1 bits are equal; the smoothing field differs.
  ASSERT_EQ(plain.size(), Read_File(Path("smooth.pyr")).size());
  EXPECT_EQ(plain.substr(0, 5), Read_File(Path("smooth.pyr")).substr(0, 5));
  // The factor has to reach the file, yet the saved pictures compared at the end are equal: the
  // decoder reports the factor, and it leaves the saved pixels as they are.
  EXPECT_NE(plain, Read_File(Path("smooth.pyr")));

  Outcome run = Dec({Path("smooth.pyr"), kCamera, "0.1"});
  EXPECT_NE(run.out.find("\n\n  Image size = 512 x 512, 1 byte(s)/pixel\n"
                         "  Coded with smoothing factor 5\n"),
            std::string::npos);
  EXPECT_EQ(Decoded(Path("smooth.pyr"), "0.1"),
            Decoded(Path("plain.pyr"), "0.1"));
}

// ------------------------------------------------------ refusals

TEST_F(ProgramTest, EncoderRefusesWhatItCannotCode) {
  std::string small = Image("small", Noise(120 * 512, 255, 3), 1);
  std::string square = Image("square", Noise(100 * 100, 255, 4), 1);
  struct Case {
    std::vector<std::string> args;
    std::string message;
    // Tells whether the refusal comes after the transform has been reported. A side of 63 is
    // refused at once, sides of 100 and 120 just after the transform, with the same message.
    bool transformed;
  };
  // The first case names a file that does not exist and still gets the message about size, so the
  // limit is checked before the file is opened. In the case of 511 pixels, the file is 512 bytes
  // longer than the given size.
  const Case cases[] = {
      {{"missing", "c", "8193", "512", "1", "1"}, "Image is too large!", false},
      {{kCamera, "c", "512", "512", "3", "1"},
       "Invalid number of < Image_BW > bytes",
       false},
      {{small, "c", "63", "512", "1", "1"},
       "< Image_BW > dimension is too small or negative",
       false},
      {{small, "c", "120", "512", "1", "1"},
       "< Image_BW > dimension is too small or negative",
       true},
      {{square, "c", "100", "100", "1", "1"},
       "< Image_BW > dimension is too small or negative",
       true},
      {{kCamera, "c", "512", "512", "1", "1", "8"},
       "invalid < Image_BW > smoothing factor",
       false},
      {{kCamera, "c", "512", "511", "1", "1"},
       "< Image_BW > larger than specified dimension",
       false},
      {{Path("none.raw"), "c", "512", "512", "1", "1"},
       "< Image_BW > cannot read from file",
       false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // The "c" in each list merely holds the place of the coded file; the real path lies in the
    // scratch directory, so that a run which wrongly succeeds leaves nothing behind.
    args[1] = Path("refused.pyr");
    Outcome run = Pak(args);
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_EQ(run.err, Error_Text(c.message));
    EXPECT_EQ(run.out.find("Image transformed") != std::string::npos,
              c.transformed)
        << c.message;
  }
  // One line more than the refused 120 is enough, which pins the limit from both sides.
  std::string accepted = Image("accepted", Noise(121 * 512, 255, 5), 1);
  Code(accepted, 121, 512, 1, "1");
}

TEST_F(ProgramTest, DecoderChecksOnlyTheOptionsFirstTwoCharacters) {
  std::string coded = Code(kCoins, 303, 384, 1, "0.25");
  Outcome wrong = Dec({"-x", coded, Path("out.raw"), "0.25"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, Error_Text("invalid command-line option"));
  Outcome loose = Dec({"-sx", coded, Path("out.raw"), "0.25"});
  EXPECT_EQ(loose.status, 0);
  // One byte per pixel and no header, so a complete picture has exactly this size.
  EXPECT_EQ(Read_File(Path("out.raw")).size(), 303u * 384u);
  Outcome missing = Dec({Path("none.pyr"), kCoins, "1"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, Error_Text("< Decoder > cannot read from file"));
}

// ------------------------------------------------------ prompted decoding

TEST_F(ProgramTest, RateSweepWritesOneLinePerRate) {
  // Coded at the sweep's last rate, so that the file has enough bytes for each pass: 0.25, 0.5,
  // 0.75 and 1.
  std::string coded = Code(kCoins, 303, 384, 1, "1");
  Outcome run = Dec({}, "n\n" + coded + "\n" + kCoins + "\n" + Path("results") +
                            "\n0.25\n1\n0.25\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find(Banner(PYRADEC_EXE) +
                         "\n  Interactive mode? (y/n) -> "
                         "\n  Name of the compressed image file =? "
                         "\n  File with original image =? "
                         "\n  File with rate x PSNR results =? "
                         "\n  First rate (bits/pixel) =? "
                         "\n  Last rate  (bits/pixel) =? "
                         "\n  Rate increment =? "),
            0u);
  std::vector<double> psnr = Psnr_Values(run.out);
  ASSERT_EQ(psnr.size(), 4u);
  std::string results = Read_File(Path("results"));
  std::regex line(" {3}\\d\\.\\d{4} {3}\\d\\d\\.\\d{4}\n");
  // A line takes 3 + 6 + 3 + 7 characters and a line break, 20 in all. The check is fatal because
  // the loop cuts the text at multiples of 20.
  ASSERT_EQ(results.size(), 4 * 20u) << results;
  for (int n = 0; n < 4; ++n) {
    std::string text = results.substr(20 * n, 20);
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    EXPECT_DOUBLE_EQ(std::stod(text.substr(0, 9)), 0.25 * (n + 1));
    // The screen shows the PSNR with two decimals and the file with four, so they may differ by
    // the rounding, half of 0.01.
    EXPECT_NEAR(std::stod(text.substr(10)), psnr[n], 0.005);
  }
}

TEST_F(ProgramTest, SweepRefusesAnIncrementThatIsNotPositive) {
  std::string coded = Code(kCoins, 303, 384, 1, "1");
  // The increments 0 and -1 are each refused and asked for again, and 0.5 is taken. Accepting 0
  // would leave the sweep at its first rate for ever.
  Outcome run = Dec({}, "n\n" + coded + "\n" + kCoins + "\n" + Path("results") +
                            "\n0.25\n1\n0\n-1\n0.5\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(
      Count(run.err,
            "Rate increment must be greater than 0: please repeat input."),
      2);
  EXPECT_EQ(Count(run.out, "\n  Rate increment =? "), 3);
  // The passes are 0.25 and 0.75; the next would be 1.25, beyond the last rate of 1.
  EXPECT_EQ(Count(Read_File(Path("results")), "\n"), 2);
}

TEST_F(ProgramTest, SweepWritesAFinitePsnrForAnExactPass) {
  std::string coded = Code(kCoins, 303, 384, 1, "0");
  Outcome run = Dec({}, "n\n" + coded + "\n" + kCoins + "\n" + Path("results") +
                            "\n0\n1\n1\n");
  ASSERT_EQ(run.status, 0) << run.err;
  // An exact picture has a squared error of zero and thus an infinite PSNR, for which 999.99 is
  // written. The lossless pass is listed as 8 bits per pixel, not 0, and no second line follows
  // although the last rate is 1.
  EXPECT_EQ(Read_File(Path("results")), "   8.0000  999.9900\n");
}

TEST_F(ProgramTest, InteractivePassesAskTheRateEachTime) {
  std::string coded = Code(kCoins, 303, 384, 1, "1");
  // The answers in order: interactive, coded file, compare, original, rate 0.5, do not save, go
  // on, rate 1, save, file name, stop.
  Outcome run =
      Dec({}, "y\n" + coded + "\ny\n" + kCoins + "\n0.5\nn\ny\n1\ny\n" +
                  Path("saved.raw") + "\nn\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Count(run.out, "\n  Code rate (bits/pixel, 0 = lossless) =? "), 2);
  EXPECT_EQ(Psnr_Values(run.out).size(), 2u);
  // The saved picture must equal a separate decoding at rate 1, so nothing of the earlier pass at
  // 0.5 may remain in it.
  EXPECT_EQ(Read_File(Path("saved.raw")), Decoded(coded, "1"));

  // Without an original there is nothing to compare with, so neither its name is asked nor a rate
  // line printed.
  Outcome blind = Dec({}, "y\n" + coded + "\nn\n0.5\nn\nn\n");
  ASSERT_EQ(blind.status, 0) << blind.err;
  EXPECT_EQ(blind.out.find("File with original image"), std::string::npos);
  EXPECT_EQ(blind.out.find("Rate ="), std::string::npos);
}

TEST_F(ProgramTest, PeakIsAskedOnceForTwoByteImagesWhenPrompted) {
  // With the slope added, the largest possible sample is 999 + 127 * 400 + 127 * 100 = 64499,
  // which still fits 2 bytes.
  std::vector<int> samples = Noise(128 * 128, 999, 6);
  for (int i = 0; i < 128; ++i)
    for (int j = 0; j < 128; ++j) samples[i * 128 + j] += i * 400 + j * 100;
  std::string original = Image("wide", samples, 2);
  std::string coded = Code(original, 128, 128, 2, "2");
  // The peak, 1000, is the answer after the first rate. The second pass gives rate 2 with no peak
  // after it, so a repeated question would take the wrong answer and upset the dialogue.
  Outcome prompted = Dec(
      {}, "y\n" + coded + "\ny\n" + original + "\n1\n1000\nn\ny\n2\nn\nn\n");
  ASSERT_EQ(prompted.status, 0) << prompted.err;
  EXPECT_EQ(Count(prompted.out, "Peak value for PSNR computations"), 1);
  std::vector<double> psnr = Psnr_Values(prompted.out);
  ASSERT_EQ(psnr.size(), 2u);

  // The command line compares with the peak 255 whatever the pixel size.
  Outcome line = Dec({coded, original, "1"});
  std::vector<double> with_255 = Psnr_Values(line.out);
  ASSERT_EQ(with_255.size(), 1u);
  // PSNR is 10 log10(peak^2 / error), so for the same error two peaks differ by 20 log10 of their
  // ratio, here about 11.87 dB. The tolerance covers the rounding of both printed values to two
  // decimals.
  EXPECT_NEAR(psnr[0] - with_255[0], 20 * log10(1000.0 / 255.0), 0.02);
}

// ------------------------------------------------------ format pins

TEST_F(ProgramTest, CodedBytesStayTheSame) {
  struct Case {
    std::vector<std::string> args;
    uint64_t hash;
  };
  // The noise comes from a fixed seed, so its coded file can be pinned like those of the bundled
  // pictures.
  std::string noise = Image("noise16", Noise(130 * 200, 65535, 2), 2);
  const Case cases[] = {
      {{kCamera, "512", "512", "1", "0.5"}, 356037250765278025ull},
      {{kCamera, "512", "512", "1", "0.1", "5"}, 2130075893295747153ull},
      {{kCoins, "303", "384", "1", "0"}, 3914581714812101070ull},
      {{noise, "130", "200", "2", "0"}, 4362811040557417302ull},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // The lists leave out the coded file, which belongs second on the command line, right after
    // the picture.
    args.insert(args.begin() + 1, Path("pinned.pyr"));
    Outcome run = Pak(args);
    ASSERT_EQ(run.status, 0) << run.err;
    // Any change of the coded bytes fails here, even one that the decoder of the same build reads
    // back correctly; the round trips above would not notice it.
    EXPECT_EQ(Fnv1a(Read_File(Path("pinned.pyr"))), c.hash)
        << c.args[0] << " at " << c.args[4];
  }
}

}  // namespace
