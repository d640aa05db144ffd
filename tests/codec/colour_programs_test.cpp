// pyrachrom and pyrachromdec driven as a user would: command lines, prompts,
// texts, round trips on the samples and on synthetic images, pinned bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_fixture.h"

using pyra_test::Outcome;
using pyra_test::Read_File;
using pyra_test::Run_Program;
using pyra_test::Write_File;

namespace {

// Runs the encoder and decoder programs and judges them by exit status, printed text and the files
// they leave. Encode writes a coded file at a scratch path and returns that path; Decode compares
// it with the raw original and turns the printed report into numbers, so a test can chain the two
// and reason about rate, error and PSNR. Sweep and a few direct runs answer the prompts instead.
// Raw images hold 3 interleaved bytes per pixel and no header, so the encoder must be told lines
// and pixels, while the decoder needs only the coded file.
const std::string kEncoder = PYRACHROM_EXE;
const std::string kDecoder = PYRACHROMDEC_EXE;
const std::string kAstronaut = PYRA_DATA_DIR "/astronaut_512x512_rgb.raw";
const std::string kCoffee = PYRA_DATA_DIR "/coffee_400x600_rgb.raw";

// The program name is expected exactly as it was started, full path included, so callers pass
// kEncoder and not a bare name.
std::string Banner(const std::string& program) {
  return "\n\t* Please read the file `pyrachrom.doc' for instructions"
         "\n\t\t(its last section holds the legal notices)"
         "\n\t* Use `" +
         program + " -u' for command-line usage information\n\n";
}

// Xor then multiply for each byte, wrapping modulo 2^64, so the order of the bytes counts too. The
// hashes in PinnedEncodings depend on both constants here; change either and they must be taken
// again.
uint64_t Fnv1a(const std::string& bytes) {
  uint64_t hash = 1469598103934665603ull;
  // The unsigned loop variable matters: a signed char above 127 would sign-extend and flip the
  // upper bits of the hash as well.
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// An mse of -1 means that no report was found, which keeps a silent decoder from passing as an
// exact one. An exact result leaves psnr at 0, so PSNR comparisons suit lossy results only.
struct Decoded {
  double rate = 0;  // rate taken from the file, as printed
  double mse = -1;  // 0 for "no differences encountered"
  double psnr = 0;
};

Decoded Parse_Report(const std::string& out) {
  Decoded decoded;
  // Group 1 is the rate and group 2 the whole alternative; groups 3 and 4 take part only when an
  // error was printed, hence the matched tests before std::stod, which throws on an empty string.
  std::smatch m;
  static const std::regex report(
      "Rate = *([0-9.]+) bits/pixel --> (mean squared-error = *([0-9.]+) = "
      "*([0-9.]+) dB PSNR|no differences encountered)");
  if (std::regex_search(out, m, report)) {
    decoded.rate = std::stod(m[1]);
    decoded.mse = m[3].matched ? std::stod(m[3]) : 0;
    decoded.psnr = m[4].matched ? std::stod(m[4]) : 0;
  }
  return decoded;
}

class ColourPrograms : public pyra_test::Scratch_Test {
 protected:
  std::string Encode(const std::string& raw, int lines, int pixels,
                     const std::string& rate, const std::string& name) {
    // EXPECT and not ASSERT, because a fatal gtest assertion needs a function returning void.
    // After a failed run the path is still returned and the test goes on.
    Outcome run = Run_Program(kEncoder, {raw, Path(name), std::to_string(lines),
                                         std::to_string(pixels), rate});
    EXPECT_EQ(run.status, 0) << run.err;
    return Path(name);
  }
  Decoded Decode(const std::string& coded, const std::string& raw,
                 const std::string& rate) {
    Outcome run = Run_Program(kDecoder, {coded, raw, rate});
    EXPECT_EQ(run.status, 0) << run.err;
    return Parse_Report(run.out);
  }
  // A prompted sweep of coded against the astronaut, its results in
  // results.txt; `rates` answers the first, last and increment questions.
  Outcome Sweep(const std::string& coded, const std::string& rates) {
    // With no arguments the program asks for everything. The first answer, n, leads to the sweep,
    // where PromptedSweepAndInteractiveRun answers y for the interactive run; the order of the
    // lines must follow that of the questions.
    return Run_Program(kDecoder, {},
                       "n\n" + coded + "\n" + kAstronaut + "\n" +
                           Path("results.txt") + "\n" + rates);
  }
};

// A smooth synthetic colour image with some texture, lines x pixels.
std::string Synthetic_Image(int lines, int pixels, bool grey) {
  std::string bytes;
  for (int i = 0; i < lines; ++i)
    for (int j = 0; j < pixels; ++j)
      for (int k = 0; k < 3; ++k) {
        // Grey gives all three components c = 0 and so the same value; in colour, k changes both
        // frequencies, so the planes differ.
        int c = grey ? 0 : k;
        // The sum stays within 128 - 60 - 30 = 38 and 128 + 60 + 30 + 10 = 228, so the clamp below
        // takes effect only if these amplitudes are raised.
        double v = 128 + 60 * std::sin(0.07 * i * (c + 1) + 0.05 * j) +
                   30 * std::cos(0.11 * (i + j) * (3 - c)) +
                   ((i * 7 + j * 3) % 11);
        bytes +=
            static_cast<char>(std::lround(std::fmin(255, std::fmax(0, v))));
      }
  return bytes;
}

}  // namespace

TEST_F(ColourPrograms, UsageTexts) {
  Outcome encoder = Run_Program(kEncoder, {"-u"});
  EXPECT_EQ(encoder.status, 0);
  EXPECT_EQ(encoder.out, "\n* Usage:\n\n" + kEncoder +
                             " image_file coded_file number_lines pixels/line "
                             "bpp_rate \n\n");
  Outcome decoder = Run_Program(kDecoder, {"anything"});
  EXPECT_EQ(decoder.status, 0);
  EXPECT_EQ(decoder.out,
            "\n* Usage to compare the recovered image with the original:\n\n" +
                kDecoder + "  coded_file  original_image  bpp_rate\n" +
                "\n* Usage to save the recovered image:\n\n" + kDecoder +
                " -s  coded_file  new_image_file  bpp_rate" +
                "\n\nTo decode the whole file use bpp_rate = 0 \n\n");
}

TEST_F(ColourPrograms, EncoderTextsAndPromptedRun) {
  Outcome command =
      Run_Program(kEncoder, {kAstronaut, Path("a.pyr"), "512", "512", "0.5"});
  ASSERT_EQ(command.status, 0) << command.err;
  // Times differ from run to run, so they are masked before the comparison. The pattern still
  // demands two decimals, and it leaves the 0.500 bits/pixel alone because "seconds" must follow.
  std::string out = std::regex_replace(
      command.out, std::regex("[0-9]+\\.[0-9]{2} seconds"), "T seconds");
  EXPECT_EQ(out,
            Banner(kEncoder) +
                "\n  Starting image transformation...\n"
                "  Image transformed in  T seconds.\n"
                "\n  Starting computation of maximum magnitudes...\n"
                "  Maximum magnitudes computed in  T seconds.\n"
                "\n  Starting image compression...\n"
                "  Image compressed in  T seconds.\n"
                "\n  Compressed file size = 16385 bytes ( 0.500 bits/pixel).\n"
                " \n  Total execution time (I/O included) =  T seconds.\n"
                " \n");
  // Four arguments lead to the prompts; the file is the same.
  Outcome prompted =
      Run_Program(kEncoder, {"a", "b", "c", "d"},
                  kAstronaut + "\n" + Path("b.pyr") + "\n512\n512\n0.5\n");
  ASSERT_EQ(prompted.status, 0) << prompted.err;
  // Position 0 means that the output starts with the banner and the five questions in this order;
  // the rest, with its unmasked times, is not compared.
  EXPECT_EQ(
      prompted.out.find(Banner(kEncoder) + "\n  File with original image =? "
                                           "\n  File with compressed image =? "
                                           "\n  Number of image lines =? "
                                           "\n  Number of pixels per line =? "
                                           "\n  Rate (bits/pixel) =? "),
      0u);
  EXPECT_EQ(Read_File(Path("b.pyr")), Read_File(Path("a.pyr")));
}

TEST_F(ColourPrograms, FatalArguments) {
  // The input path does not exist, yet the message expected is about the size: the dimensions have
  // to be checked before the image is opened.
  Outcome large =
      Run_Program(kEncoder, {"/nonexistent", Path("x"), "8193", "16", "1"});
  EXPECT_EQ(large.status, 1);
  EXPECT_EQ(large.err,
            "\n\n\a -> Error: Image is too large!\n Execution terminated!\n");
  Outcome option = Run_Program(kDecoder, {"-x", "a", "b", "1"});
  EXPECT_EQ(option.status, 1);
  EXPECT_EQ(option.err,
            "\n\n\a -> Error: invalid command-line option\n"
            " Execution terminated!\n");
  Outcome missing = Run_Program(kDecoder, {"/nonexistent", kAstronaut, "1"});
  EXPECT_EQ(missing.status, 1);
  Outcome bad_end = Run_Program(kEncoder, {"x"}, "");
  EXPECT_EQ(bad_end.status, 0);  // one argument: usage only
}

// The byte budget of a 512 x 768 image at 1 bpp is 49150 (the single-float
// rate_mult lies just above 8 / 393216): the file ends a byte or two after.
TEST_F(ColourPrograms, BudgetOfA512x768Image) {
  std::string raw = Path("wide.raw");
  Write_File(raw, Synthetic_Image(512, 768, false));
  Outcome run = Run_Program(kEncoder, {raw, Path("w.pyr"), "512", "768", "1"});
  ASSERT_EQ(run.status, 0) << run.err;
  size_t size = Read_File(Path("w.pyr")).size();
  EXPECT_GE(size, 49151u);
  // The upper limit is also the nominal size, 393216 pixels x 1 bit / 8 = 49152 bytes, so the file
  // does not exceed the rate asked for.
  EXPECT_LE(size, 49152u);
}

TEST_F(ColourPrograms, SamplesGainWithRate) {
  struct Sample {
    std::string raw;
    int lines, pixels;
  };
  for (const Sample& s :
       {Sample{kAstronaut, 512, 512}, Sample{kCoffee, 400, 600}}) {
    double previous = 0;
    for (const char* rate : {"0.25", "0.5", "1"}) {
      std::string coded = Encode(s.raw, s.lines, s.pixels, rate, "s.pyr");
      Decoded decoded = Decode(coded, s.raw, rate);
      // On the astronaut 0.002 bits/pixel is about 65 bytes (0.002 x 262144 / 8), which leaves
      // room for the few bytes around the budget.
      EXPECT_NEAR(decoded.rate, std::stod(rate), 0.002) << s.raw << " " << rate;
      // Each doubling of the rate must gain more than 2 dB. At the first rate previous is 0, so
      // the real floor is the 30 dB asked after the loop, at 1 bit/pixel.
      EXPECT_GT(decoded.psnr, previous + 2) << s.raw << " " << rate;
      previous = decoded.psnr;
    }
    EXPECT_GT(previous, 30);
  }
}

// Decoding a file at a lower rate gives the image of a file coded at that
// rate; a rate of 0, or above the file's, decodes the whole file.
TEST_F(ColourPrograms, LowerAndHigherRatesOfOneFile) {
  std::string full = Encode(kAstronaut, 512, 512, "1", "full.pyr");
  std::string quarter = Encode(kAstronaut, 512, 512, "0.25", "quarter.pyr");
  Decoded from_full = Decode(full, kAstronaut, "0.25");
  Decoded from_quarter = Decode(quarter, kAstronaut, "0.25");
  // Exact equality of doubles works here because both are parsed from printed decimals: equal text
  // gives equal values.
  EXPECT_EQ(from_full.mse, from_quarter.mse);
  EXPECT_EQ(from_full.rate, from_quarter.rate);

  Decoded whole = Decode(full, kAstronaut, "0");
  Decoded above = Decode(full, kAstronaut, "5");
  Decoded not_a_number = Decode(full, kAstronaut, "nan");
  // 1e39 is beyond the largest float, about 3.4e38, and has to act like any rate above the file's.
  Decoded largest = Decode(full, kAstronaut, "1e39");
  EXPECT_EQ(whole.mse, above.mse);
  EXPECT_EQ(whole.mse, not_a_number.mse);
  EXPECT_EQ(whole.mse, largest.mse);
  size_t size = Read_File(full).size();
  // The decoder may count up to two bytes past the end of the file; 0.0005 covers rounding of the
  // printed rate to three decimals.
  EXPECT_LE(whole.rate, 8.0 * (size + 2) / (512 * 512) + 0.0005);
  // 0.01 bits/pixel less is about 328 bytes, enough that the whole file must show a strictly
  // smaller error.
  EXPECT_LT(whole.mse, Decode(full, kAstronaut, "0.99").mse);
}

TEST_F(ColourPrograms, SynthesisedImages) {
  // A grey image (three equal components) and a colour one whose sizes need
  // padding; both gain with rate and come back exactly at a high rate.
  struct Case {
    bool grey;
    int lines, pixels;
  };
  for (const Case& c : {Case{true, 64, 80}, Case{false, 45, 70}}) {
    std::string raw = Path("synthetic.raw");
    Write_File(raw, Synthetic_Image(c.lines, c.pixels, c.grey));
    double previous = 0;
    for (const char* rate : {"0.5", "1", "2", "4"}) {
      std::string coded = Encode(raw, c.lines, c.pixels, rate, "syn.pyr");
      Decoded decoded = Decode(coded, raw, rate);
      // No rate in this list may decode exactly: Parse_Report gives psnr 0 for an exact result,
      // and the comparison would fail.
      EXPECT_GT(decoded.psnr, previous) << c.grey << " " << rate;
      previous = decoded.psnr;
    }
    // 40 bits/pixel is more than the 24 of the raw image: 15750 bytes against 9450 for 45 x 70.
    // The budget is thus no obstacle to exact coding.
    std::string coded = Encode(raw, c.lines, c.pixels, "40", "exact.pyr");
    EXPECT_EQ(Decode(coded, raw, "0").mse, 0) << c.grey;
  }
}

TEST_F(ColourPrograms, ConstantImageCodesInAFewBytes) {
  std::string raw = Path("flat.raw");
  Write_File(raw, std::string(64 * 64 * 3, '\x50'));
  std::string coded = Encode(raw, 64, 64, "8", "flat.pyr");
  // The rate would allow 64 x 64 x 8 / 8 = 4096 bytes, so a small file shows that the encoder
  // stops when nothing is left to code and does not fill its budget.
  EXPECT_LT(Read_File(coded).size(), 200u);
  EXPECT_EQ(Decode(coded, raw, "0").mse, 0);
}

TEST_F(ColourPrograms, SaveModeWritesTheDecodedImage) {
  std::string coded = Encode(kCoffee, 400, 600, "0.5", "c.pyr");
  // Letters after -s are accepted, whereas FatalArguments expects -x alone to be refused.
  Outcome save = Run_Program(kDecoder, {"-sx", coded, Path("out.raw"), "0.5"});
  ASSERT_EQ(save.status, 0) << save.err;
  EXPECT_EQ(save.out.find("Rate ="), std::string::npos);
  std::string saved = Read_File(Path("out.raw"));
  std::string original = Read_File(kCoffee);
  // Fatal, since the loop below indexes both strings up to the size of saved.
  ASSERT_EQ(saved.size(), original.size());
  double sum = 0;
  for (size_t n = 0; n < saved.size(); ++n) {
    // Without the casts, bytes above 127 would be negative where char is signed, and differences
    // across that limit would be wrong.
    double d = static_cast<unsigned char>(saved[n]) -
               static_cast<unsigned char>(original[n]);
    sum += d * d;
  }
  EXPECT_NEAR(sum / saved.size(), Decode(coded, kCoffee, "0.5").mse, 0.001);
}

TEST_F(ColourPrograms, PromptedSweepAndInteractiveRun) {
  std::string coded = Encode(kAstronaut, 512, 512, "1", "a.pyr");
  // The increment 0 is refused and asked again, so the fourth line is the increment used.
  Outcome sweep = Sweep(coded, "0.25\n1\n0\n0.25\n");
  ASSERT_EQ(sweep.status, 0) << sweep.err;
  EXPECT_NE(sweep.err.find("Rate increment must be greater than 0"),
            std::string::npos);
  std::istringstream results(Read_File(Path("results.txt")));
  std::vector<double> rates, psnrs;
  for (double rate, psnr; results >> rate >> psnr;) {
    rates.push_back(rate);
    psnrs.push_back(psnr);
  }
  // These rates are exact in binary, so they can be compared without a tolerance; the last rate,
  // 1, belongs to the sweep.
  EXPECT_EQ(rates, (std::vector<double>{0.25, 0.5, 0.75, 1}));
  for (size_t n = 1; n < psnrs.size(); ++n) EXPECT_GT(psnrs[n], psnrs[n - 1]);

  Outcome interactive =
      Run_Program(kDecoder, {},
                  "y\n" + coded + "\ny\n" + kAstronaut + "\n0.5\ny\n" +
                      Path("saved.raw") + "\ny\n0\nn\nn\n");
  ASSERT_EQ(interactive.status, 0) << interactive.err;
  EXPECT_NE(interactive.out.find("\n  Image size = 512 x 512\n\n  Code rate "
                                 "(bits/pixel, 0 = whole file) =? "),
            std::string::npos);
  EXPECT_EQ(Read_File(Path("saved.raw")).size(), 512u * 512 * 3);
  EXPECT_EQ(std::regex_search(interactive.out, std::regex("Rate = 0.500")),
            true);
}

// A last rate that is not a number ends the sweep after its first pass,
// as in the greyscale decoders, instead of sweeping until the rate stops
// moving.
TEST_F(ColourPrograms, SweepToNoLastRateDecodesOnce) {
  std::string coded = Encode(kAstronaut, 512, 512, "0.25", "a.pyr");
  Outcome sweep = Sweep(coded, "0.25\nnan\n0.25\n");
  ASSERT_EQ(sweep.status, 0) << sweep.err;
  const std::string results = Read_File(Path("results.txt"));
  // Each pass writes one line, so the newlines count the passes.
  EXPECT_EQ(std::count(results.begin(), results.end(), '\n'), 1) << results;
}

// The coded bytes are the format: any change to them must be deliberate.
TEST_F(ColourPrograms, PinnedEncodings) {
  EXPECT_EQ(Fnv1a(Read_File(Encode(kAstronaut, 512, 512, "0.5", "a.pyr"))),
            0xbd4f01289692ec57ull);
  EXPECT_EQ(Fnv1a(Read_File(Encode(kCoffee, 400, 600, "1", "c.pyr"))),
            0xd69536a1dc92da27ull);
}
