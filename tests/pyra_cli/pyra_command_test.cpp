// The pyra command run as a process: round trips through every image format
// and depth, coded bytes equal to the classic programs', kinds found from
// names and headers, refusals that leave no output, batches that go on
// past a bad file, and cut files decoded as far as they go.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pyra/pyra.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "image_files.h"
#include "test_support.h"

namespace {

using pyra_cli_test::Pyra_Command;
using pyra_cli_test::Read_File;
using pyra_cli_test::Run_Result;
using pyra_cli_test::Smooth;
using pyra_cli_test::Write_File;
using pyra_files::Format;
using pyra_files::Image;

double Psnr(const Image& a, const Image& b) {
  double sum = 0;
  for (size_t i = 0; i < a.Sample_Count(); ++i) {
    double d = double(a.Sample(i)) - double(b.Sample(i));
    sum += d * d;
  }
  double peak = a.bits == 16 ? 65535 : 255;
  return sum == 0 ? INFINITY : 10 * std::log10(peak * peak * a.Sample_Count() / sum);
}

// Whether the library codes a kind yet (the colour and plain-bit codecs
// join it after the greyscale one).
bool Codes(pyra_kind kind) {
  std::vector<uint8_t> samples(64 * 64 * 3, 128);
  pyra_encode_options options;
  pyra_encode_options_init(&options);
  options.rate = 1;
  uint8_t* out = nullptr;
  size_t size = 0;
  pyra_status status =
      kind == PYRA_COLOUR
          ? pyra_encode_colour(samples.data(), 64, 64, &options, &out, &size, nullptr)
          : pyra_encode_plain(samples.data(), 64, 64, 1, &options, &out, &size, nullptr);
  pyra_free(out);
  return status == PYRA_OK;
}

// ---- round trips ---------------------------------------------------------

struct Round_Trip_Case {
  const char* name;
  Image image;
  const char* input;   // file name, its extension the format
  const char* coded;
  const char* output;
  const char* options;
  double least_psnr;   // INFINITY: exact
};

void PrintTo(const Round_Trip_Case& c, std::ostream* out) { *out << c.name; }

class Command_Round_Trip : public Pyra_Command,
                   public ::testing::WithParamInterface<Round_Trip_Case> {};

TEST_P(Command_Round_Trip, DecodesWhatWasCoded) {
  const Round_Trip_Case& c = GetParam();
  if (std::string(c.coded).find(".pyrc") != std::string::npos && !Codes(PYRA_COLOUR))
    GTEST_SKIP() << "the library does not code colour yet";
  Save(c.input, c.image, pyra_files::Format_Of_Name(c.input));
  Run_Result encoded = Pyra(std::string("encode ") + c.input + " " + c.coded + " " + c.options);
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  Run_Result decoded = Pyra(std::string("decode ") + c.coded + " " + c.output);
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  Image back = Load(c.output);
  ASSERT_EQ(back.lines, c.image.lines);
  ASSERT_EQ(back.pixels, c.image.pixels);
  ASSERT_EQ(back.channels, c.image.channels);
  ASSERT_EQ(back.bits, c.image.bits);
  if (std::isinf(c.least_psnr)) {
    // Samples come back as they were, whatever maxval the file gave.
    EXPECT_TRUE(back.samples == c.image.samples);
  } else {
    EXPECT_GE(Psnr(c.image, back), c.least_psnr);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryFormatAndDepth, Command_Round_Trip,
    ::testing::Values(
        Round_Trip_Case{"png8", Smooth(130, 160, 1, 8), "in.png", "c.pyr", "out.png", "", INFINITY},
        Round_Trip_Case{"png16", Smooth(128, 136, 1, 16), "in.png", "c.pyr", "out.png", "--lossless", INFINITY},
        Round_Trip_Case{"pnm8", Smooth(131, 128, 1, 8), "in.pgm", "c.pyr", "out.pgm", "", INFINITY},
        Round_Trip_Case{"pnm16_odd_maxval", Smooth(128, 130, 1, 16, 1000), "in.pgm", "c.pyr", "out.pgm", "", INFINITY},
        Round_Trip_Case{"pnm8_odd_maxval", Smooth(128, 128, 1, 8, 100), "in.pgm", "c.pyr", "out.tif", "", INFINITY},
        Round_Trip_Case{"tiff8", Smooth(129, 128, 1, 8), "in.tif", "c", "out.tiff", "", INFINITY},
        Round_Trip_Case{"tiff16", Smooth(128, 128, 1, 16), "in.tiff", "c.pyr", "out.tif", "", INFINITY},
        Round_Trip_Case{"grey_at_a_rate", Smooth(128, 128, 1, 8), "in.png", "c.pyr", "out.pgm", "--rate 2", 30},
        Round_Trip_Case{"rgb_png", Smooth(64, 80, 3, 8), "in.png", "c.pyrc", "out.png", "--rate 2", 25},
        Round_Trip_Case{"rgb_ppm", Smooth(72, 64, 3, 8), "in.ppm", "c.pyrc", "out.tif", "--rate 1", 22}),
    [](const ::testing::TestParamInfo<Round_Trip_Case>& info) { return info.param.name; });

TEST_F(Pyra_Command, CommentsInPnmAndStandardStreams) {
  // A PNM with comments read from standard input, decoded to standard output.
  Image image = Smooth(128, 128, 1, 8);
  std::string pgm = "P5\n# made by hand\n128 # width\n128\n255\n" +
                    std::string(image.samples.begin(), image.samples.end());
  Write_File(Path("in.pgm"), pgm);
  ASSERT_EQ(Shell(std::string(PYRA_EXE) + " encode - c.pyr < in.pgm").status, 0);
  Run_Result decoded = Shell(std::string(PYRA_EXE) + " -q decode c.pyr - > out.pnm");
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  EXPECT_EQ(decoded.err, "");
  EXPECT_TRUE(Load("out.pnm").samples == image.samples);
}

TEST_F(Pyra_Command, GreyStoredAsRgbGoesToTheGreyscaleCodec) {
  Image grey = Smooth(128, 128, 1, 8);
  Image rgb = pyra_files::Blank_Image(128, 128, 3, 8);
  for (size_t i = 0; i < rgb.Sample_Count(); ++i) rgb.Set_Sample(i, grey.Sample(i / 3));
  Save("in.png", rgb, Format::png);
  Run_Result encoded = Pyra("encode in.png coded");
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  EXPECT_NE(encoded.err.find("grey stored as RGB"), std::string::npos) << encoded.err;
  ASSERT_EQ(Pyra("decode coded out.png").status, 0);
  EXPECT_TRUE(Load("out.png").samples == grey.samples);
}

// ---- the classic programs' bytes ----------------------------------------

struct Classic_Case {
  const char* name;
  const char* program;      // classic encoder
  const char* sample;       // in data/, or "" for a 16-bit synthetic image
  int lines, pixels, bytes;
  const char* rate;
  const char* smoothing;    // "" for none
  const char* coded;        // name of pyra's output, which picks the codec
};

void PrintTo(const Classic_Case& c, std::ostream* out) { *out << c.name; }

class Classic_Bytes : public Pyra_Command,
                      public ::testing::WithParamInterface<Classic_Case> {};

TEST_P(Classic_Bytes, EqualThoseOfTheClassicProgram) {
  const Classic_Case& c = GetParam();
  pyra_kind kind = std::string(c.coded).find(".pyrc") != std::string::npos ? PYRA_COLOUR
                   : std::string(c.coded).find(".pyrb") != std::string::npos ? PYRA_PLAIN
                                                                            : PYRA_GREY;
  if (kind != PYRA_GREY && !Codes(kind)) GTEST_SKIP() << "kind not in the library yet";
  std::string raw = Path("in.raw");
  if (c.sample[0]) {
    Write_File(raw, Read_File(std::string(PYRA_DATA_DIR) + "/" + c.sample));
  } else {
    Image image = Smooth(c.lines, c.pixels, 1, 16, 4095);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(pyra_files::Write_Raw(image, bytes));  // big-endian
    Write_File(raw, std::string(bytes.begin(), bytes.end()));
  }
  std::string size = std::to_string(c.lines) + " " + std::to_string(c.pixels);
  std::string classic = std::string(c.program) + " in.raw classic " + size + " " +
                        (kind == PYRA_COLOUR ? "" : std::to_string(c.bytes) + " ") +
                        c.rate + " " + c.smoothing;
  ASSERT_EQ(Shell(classic).status, 0);
  // The same samples through PNM (or raw with its layout) into pyra.
  std::string pyra =
      std::string("encode in.raw ") + c.coded + " --size " +
      std::to_string(c.pixels) + "x" + std::to_string(c.lines) +
      " --pixel-bytes " + std::to_string(c.bytes) +
      (std::string(c.rate) == "0" ? std::string(" --lossless")
                                  : std::string(" --rate ") + c.rate) +
      (c.smoothing[0] ? std::string(" --smoothing ") + c.smoothing : "");
  Run_Result encoded = Pyra(pyra);
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  std::string expected = Read_File(Path("classic"));
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(Read_File(Path(c.coded)) == expected);
}

INSTANTIATE_TEST_SUITE_P(
    SamplesAndRates, Classic_Bytes,
    ::testing::Values(
        Classic_Case{"grey_lossless", PYRAPAK_EXE, "camera_512x512_8bit.raw", 512, 512, 1, "0", "", "c.pyr"},
        Classic_Case{"grey_half_bit", PYRAPAK_EXE, "coins_303x384_8bit.raw", 303, 384, 1, "0.5", "", "c.pyr"},
        Classic_Case{"grey_smoothing", PYRAPAK_EXE, "camera_512x512_8bit.raw", 512, 512, 1, "1", "3", "c.pyr"},
        Classic_Case{"grey_16_bit", PYRAPAK_EXE, "", 160, 144, 2, "0", "", "c.pyr"},
        Classic_Case{"colour", PYRACHROM_EXE, "astronaut_512x512_rgb.raw", 512, 512, 3, "1", "", "c.pyrc"},
        Classic_Case{"plain", PYRABINPAK_EXE, "camera_512x512_8bit.raw", 512, 512, 1, "0.5", "", "c.pyrb"}),
    [](const ::testing::TestParamInfo<Classic_Case>& info) { return info.param.name; });

// A greyscale file decoded whole reads as the classic decoder reads it at
// the rate of its size (8 x bytes / pixels): to its last byte, whether it
// was coded at a rate or cut short.
TEST_F(Pyra_Command, WholeGreyFileDecodesAsTheClassicDecoderAtItsRate) {
  Write_File(Path("in.raw"),
             Read_File(std::string(PYRA_DATA_DIR) + "/coins_303x384_8bit.raw"));
  ASSERT_EQ(
      Shell(std::string(PYRAPAK_EXE) + " in.raw coded 303 384 1 1").status, 0);
  const std::string coded = Read_File(Path("coded"));
  struct Row {
    const char* name;
    size_t size;
  } rows[] = {
      {"at its rate", coded.size()}, {"cut", 10000}, {"cut short", 777}};
  for (const Row& row : rows) {
    Write_File(Path("f.pyr"), coded.substr(0, row.size));
    char rate[64];
    snprintf(rate, sizeof rate, "%.9g", 8.0 * row.size / (303 * 384));
    ASSERT_EQ(Shell(std::string(PYRADEC_EXE) + " -s f.pyr classic.raw " + rate)
                  .status,
              0)
        << row.name;
    Run_Result decoded = Pyra("-q decode f.pyr whole.pgm");
    ASSERT_EQ(decoded.status, 0) << row.name << ": " << decoded.err;
    const std::vector<uint8_t>& samples = Load("whole.pgm").samples;
    const std::string classic = Read_File(Path("classic.raw"));
    EXPECT_TRUE(std::string(samples.begin(), samples.end()) == classic)
        << row.name;
  }
}

// ---- kinds of coded files -------------------------------------------------

TEST_F(Pyra_Command, KindsFromExtensionsHeadersAndKind) {
  Save("in.pgm", Smooth(128, 128, 1, 8), Format::pnm);
  ASSERT_EQ(Pyra("encode in.pgm grey.pyr --rate 2").status, 0);
  Write_File(Path("grey_no_extension"), Read_File(Path("grey.pyr")));
  Write_File(Path("grey_as.pyrc"), Read_File(Path("grey.pyr")));
  Write_File(Path("not_coded.pyr"), "P5\n128 128\n255\n" + std::string(128 * 128, 'x'));
  const std::string fuzz = std::string(PYRA_TEST_DATA_DIR) + "/fuzz/";
  struct Row {
    std::string arguments;
    int status;
    const char* kind;  // in the line of `pyra info`; "" when refused
    bool needs_colour, needs_plain;
  } rows[] = {
      {"grey.pyr", 0, "grey", false, false},
      {"grey_no_extension", 0, "grey", false, false},
      {"grey_as.pyrc", 2, "", false, false},
      {"--kind grey grey_as.pyrc", 0, "grey", false, false},
      {"not_coded.pyr", 2, "", false, false},
      {fuzz + "pyrachromdec/rgb64_2bpp.pyrc", 0, "colour", true, false},
      {"--kind plain " + fuzz + "pyrabindec/grey64_0.5bpp.pyrb", 0, "plain", false, true},
  };
  for (const Row& row : rows) {
    if ((row.needs_colour && !Codes(PYRA_COLOUR)) || (row.needs_plain && !Codes(PYRA_PLAIN)))
      continue;
    Run_Result info = Pyra("info " + row.arguments);
    EXPECT_EQ(info.status, row.status) << row.arguments << "\n" << info.err;
    if (row.status == 0)
      EXPECT_NE(info.out.find(std::string(": ") + row.kind + ","), std::string::npos)
          << row.arguments << "\n" << info.out;
    else
      EXPECT_NE(info.err.find("not a coded file"), std::string::npos) << info.err;
  }
  // The grey header read as colour names the way out.
  EXPECT_NE(Pyra("decode grey_as.pyrc x.png").err.find("--kind"), std::string::npos);
}

TEST_F(Pyra_Command, InfoAsJson) {
  Save("in.pgm", Smooth(128, 192, 1, 8), Format::pnm);
  ASSERT_EQ(Pyra("encode in.pgm c.pyr --lossless --smoothing 2").status, 0);
  Run_Result info = Pyra("info --json c.pyr");
  ASSERT_EQ(info.status, 0);
  EXPECT_NE(info.out.find("\"kind\": \"grey\", \"width\": 192, \"height\": "
                          "128, \"lines\": 128, \"pixels\": 192"),
            std::string::npos)
      << info.out;
  // The header alone is read: it cannot tell a whole file from a cut one.
  EXPECT_NE(info.out.find("\"smoothing\": 2}"), std::string::npos) << info.out;
}

// ---- refusals ---------------------------------------------------------------

TEST_F(Pyra_Command, RefusalsSayWhatToDoAndLeaveNoOutput) {
  Save("alpha.png", Smooth(128, 128, 2, 8), Format::png);
  Save("rgb16.png", Smooth(64, 64, 3, 16), Format::png);
  Save("rgb8.ppm", Smooth(64, 64, 3, 8), Format::pnm);
  Save("small.pgm", Smooth(PYRA_MIN_SIDE_GREY - 1, 128, 1, 8), Format::pnm);
  Save("grey.pgm", Smooth(128, 128, 1, 8), Format::pnm);
  Write_File(Path("large.pgm"), "P5\n9000 64\n255\n" + std::string(64, 'x'));
  std::string png = Read_File(Path("alpha.png"));
  png[png.size() / 2] ^= 0x55;  // inside the image data: checksum and data wrong
  Write_File(Path("corrupt.png"), png);
  Save("whole.tif", Smooth(128, 128, 1, 8), Format::tiff);
  std::string tiff = Read_File(Path("whole.tif"));
  Write_File(Path("cut.tif"), tiff.substr(0, tiff.size() / 3));
  ASSERT_EQ(Pyra("encode grey.pgm grey.pyr").status, 0);
  ASSERT_EQ(Shell("ln grey.pgm same.pyr").status, 0);
  const std::set<std::string> before = Names();

  struct Row {
    const char* what;
    const char* arguments;
    int status;
    const char* says;
  } rows[] = {
      {"alpha", "encode alpha.png a.pyr", 2, "--drop-alpha"},
      {"16-bit RGB", "encode rgb16.png a.pyrc --rate 1", 2, "--codec grey"},
      {"too small", "encode small.pgm a.pyr", 2, "needs at least"},
      {"too large", "encode large.pgm a.pyr", 2, "8192"},
      {"corrupt PNG", "encode corrupt.png a.pyr", 2, "corrupt.png"},
      {"truncated TIFF", "encode cut.tif a.pyr", 2, "cut.tif"},
      {"colour without a rate", "encode rgb8.ppm a.pyrc", 1, "--rate"},
      {"unknown extension", "decode grey.pyr a.jpg", 1, ".png"},
      {"coded output named as image", "encode grey.pgm a.png", 1, ".pyr"},
      {"codec against extension", "encode grey.pgm a.pyr --codec plain", 1, ".pyrb"},
      {"output is the input", "encode grey.pgm same.pyr", 1, "is the input"},
      {"full disk, encode", "encode grey.pgm /dev/full", 3, "No space"},
      {"full disk, decode", "decode grey.pyr /dev/full", 3, "No space"},
      {"no such file", "encode missing.png a.pyr", 3, "missing.png"},
      {"one file only", "encode grey.pgm", 1, "IN OUT"},
  };
  for (const Row& row : rows) {
    Run_Result run = Pyra(row.arguments);
    EXPECT_EQ(run.status, row.status) << row.what << ": " << run.err;
    EXPECT_NE(run.err.find(row.says), std::string::npos) << row.what << ": " << run.err;
    // One line, and nothing left behind: no output, no temporary file.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << row.what << ": " << run.err;
    EXPECT_EQ(Names(), before) << row.what;
  }
  EXPECT_EQ(Read_File(Path("same.pyr")), Read_File(Path("grey.pgm")));
  // With --drop-alpha the image with alpha codes.
  EXPECT_EQ(Pyra("encode alpha.png a.pyr --drop-alpha").status, 0);
}

// ---- batches ---------------------------------------------------------------

TEST_F(Pyra_Command, BatchGoesOnPastABadFile) {
  std::vector<Image> images;
  for (int i = 0; i < 4; ++i) {
    images.push_back(Smooth(128 + 8 * i, 128, 1, 8));
    Save("in" + std::to_string(i) + ".pgm", images.back(), Format::pnm);
  }
  Write_File(Path("bad.png"), "\x89PNG\r\n\x1a\n not a PNG after all");
  Run_Result batch = Pyra("encode -j 2 --out-dir coded in0.pgm bad.png in1.pgm in2.pgm in3.pgm");
  EXPECT_EQ(batch.status, 2) << batch.err;
  EXPECT_NE(batch.err.find("4 of 5 files coded (4 grey); 1 failed"),
            std::string::npos)
      << batch.err;
  EXPECT_NE(batch.err.find("bad.png"), std::string::npos);
  EXPECT_EQ(batch.err.find("\033["), std::string::npos) << "a bar on a file";
  EXPECT_EQ(Read_File(Path("coded/bad.pyr")), "");

  Run_Result decoded = Pyra("decode -j 3 --out-dir plain --format pnm coded/*.pyr");
  EXPECT_EQ(decoded.status, 0) << decoded.err;
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(Load("plain/in" + std::to_string(i) + ".pnm").samples == images[i].samples) << i;
}

TEST_F(Pyra_Command, BatchRefusesTwoInputsOfOneName) {
  Save("a.pgm", Smooth(128, 128, 1, 8), Format::pnm);
  Save("a.png", Smooth(128, 128, 1, 8), Format::png);
  Run_Result batch = Pyra("encode --out-dir coded a.pgm a.png");
  EXPECT_EQ(batch.status, 1);
  EXPECT_NE(batch.err.find("two inputs are named a"), std::string::npos) << batch.err;
}

// ---- cut files ---------------------------------------------------------------

TEST_F(Pyra_Command, CutFileDecodesAsFarAsItGoes) {
  Image image = Smooth(128, 128, 1, 8);
  Save("in.pgm", image, Format::pnm);
  ASSERT_EQ(Pyra("encode in.pgm whole.pyr").status, 0);
  const std::string whole = Read_File(Path("whole.pyr"));
  Write_File(Path("cut.pyr"), whole.substr(0, whole.size() / 3));

  Run_Result asked = Pyra("decode cut.pyr out.pgm --rate 8");
  ASSERT_EQ(asked.status, 0) << asked.err;
  EXPECT_NE(asked.err.find("warning: cut.pyr: the file ends before the 8.000 "
                           "bits/pixel asked, at " +
                           std::to_string(whole.size() / 3) + " bytes"),
            std::string::npos)
      << asked.err;
  Image decoded = Load("out.pgm");
  ASSERT_EQ(decoded.lines, 128);
  double psnr = Psnr(image, decoded);
  EXPECT_GT(psnr, 30);
  EXPECT_FALSE(std::isinf(psnr));

  Run_Result whole_file = Pyra("decode -v cut.pyr all.pgm");
  ASSERT_EQ(whole_file.status, 0);
  EXPECT_NE(whole_file.err.find("short of the lossless stream"), std::string::npos)
      << whole_file.err;
  EXPECT_TRUE(Load("all.pgm").samples == decoded.samples);
  Run_Result info = Pyra("info cut.pyr whole.pyr");
  EXPECT_NE(info.out.find("cut.pyr: grey, 128 x 128"), std::string::npos);
  EXPECT_NE(info.out.find("whole.pyr: grey, 128 x 128, 1 byte/pixel, " +
                          std::to_string(whole.size()) + " bytes"),
            std::string::npos) << info.out;

  // Cut inside its header, it is no coded file at all.
  Write_File(Path("stub.pyr"), whole.substr(0, 4));
  Run_Result stub = Pyra("decode stub.pyr stub.pgm");
  EXPECT_EQ(stub.status, 2);
  EXPECT_NE(stub.err.find("ends inside its header"), std::string::npos) << stub.err;
}

// ---- compare and sweep -------------------------------------------------------

TEST_F(Pyra_Command, CompareAndSweepMeasureAgainstTheOriginal) {
  Image image = Smooth(128, 128, 1, 8);
  Image changed = image;
  changed.Set_Sample(5, image.Sample(5) + 10);  // MSE 100 / 16384
  Save("a.png", image, Format::png);
  Save("b.pgm", changed, Format::pnm);
  Save("small.pgm", Smooth(128, 130, 1, 8), Format::pnm);
  Run_Result compared = Pyra("compare a.png b.pgm");
  ASSERT_EQ(compared.status, 0);
  EXPECT_EQ(compared.out, "MSE 0.0061, PSNR 70.28 dB, largest difference 10\n");
  EXPECT_EQ(Pyra("compare a.png a.png").out.substr(0, 9), "identical");
  EXPECT_EQ(Pyra("compare a.png small.pgm").status, 2);

  Run_Result swept = Pyra("sweep a.png --rates 0.5:2:0.5");
  ASSERT_EQ(swept.status, 0) << swept.err;
  std::vector<double> psnrs;
  for (size_t at = swept.out.find("\n  "); at != std::string::npos;
       at = swept.out.find("\n  ", at + 1)) {
    double rate, bytes, bpp, psnr;
    ASSERT_EQ(std::sscanf(swept.out.c_str() + at, "%lf %lf %lf %lf", &rate, &bytes, &bpp, &psnr), 4);
    EXPECT_LE(bpp, rate);
    psnrs.push_back(psnr);
  }
  ASSERT_EQ(psnrs.size(), 4u) << swept.out;
  for (size_t i = 1; i < psnrs.size(); ++i) EXPECT_GT(psnrs[i], psnrs[i - 1]);
}

}  // namespace
