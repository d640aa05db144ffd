// The pyra command as a photographer meets it: quality and size targets,
// JPEG inputs, batches of grey and colour images, sizes as width x height,
// output names that cannot be slips, help that reads well, and the man
// page's examples run in order without touching their inputs.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "image_files.h"
#include "test_support.h"

namespace {

using pyra_cli_test::Count;
using pyra_cli_test::Pyra_Command;
using pyra_cli_test::Read_File;
using pyra_cli_test::Run_Result;
using pyra_cli_test::Smooth;
using pyra_cli_test::Write_File;
using pyra_files::Format;
using pyra_files::Image;

// Both images must have the same sample count, since the loop runs over that of a. The peak is
// 255, for 8-bit samples: an error of 1 in each sample gives 10 * log10(65025), about 48.1 dB.
// Equal images give infinity, which passes any lower bound.
double Psnr(const Image& a, const Image& b) {
  double sum = 0;
  for (size_t i = 0; i < a.Sample_Count(); ++i) {
    const double d = double(a.Sample(i)) - double(b.Sample(i));
    sum += d * d;
  }
  return sum == 0 ? INFINITY
                  : 10 * std::log10(255.0 * 255 * a.Sample_Count() / sum);
}

// A JPEG of an 8-bit grey or RGB image, or with `cmyk` of four channels.
std::string Jpeg_Of(const Image& image, bool cmyk = false) {
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> samples = image.samples;
  // The CMYK variant ignores the picture and fills four channels with a constant, because its
  // tests need the colour space and not the content.
  if (cmyk) samples.assign(size_t(image.lines) * image.pixels * 4, 90);
  const int format = cmyk                  ? TJPF_CMYK
                     : image.channels == 1 ? TJPF_GRAY
                                           : TJPF_RGB;
  // 4:4:4 keeps the chroma at full resolution, so no upsampling method can affect the samples that
  // are compared later.
  const int subsampling =
      image.channels == 1 && !cmyk ? TJSAMP_GRAY : TJSAMP_444;
  // With out null and size 0 the library allocates the buffer itself, which is why it is copied
  // into a string and then released with tjFree. The pitch of 0 means rows without padding.
  EXPECT_EQ(tjCompress2(handle, samples.data(), image.pixels, 0, image.lines,
                        format, &out, &size, subsampling, 95, 0),
            0);
  std::string bytes(reinterpret_cast<char*>(out), size);
  tjFree(out);
  tjDestroy(handle);
  return bytes;
}

// The image libturbojpeg decodes from a JPEG, as pyra must read it.
Image Decoded_Jpeg(const std::string& jpeg, int channels) {
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, space = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
  // The header is read first because the image must have its final size before the samples are
  // decoded into it. Blank_Image takes lines before pixels, so height comes first.
  tjDecompressHeader3(handle, bytes, jpeg.size(), &width, &height, &subsampling,
                      &space);
  Image image = pyra_files::Blank_Image(height, width, channels, 8);
  // The accurate DCT is asked for because callers compare samples exactly, and another DCT method
  // could round some of them differently.
  tjDecompress2(handle, bytes, jpeg.size(), image.samples.data(), width, 0,
                height, channels == 1 ? TJPF_GRAY : TJPF_RGB,
                TJFLAG_ACCURATEDCT);
  tjDestroy(handle);
  return image;
}

// ---- quality and size targets ----------------------------------------------

struct Target_Case {
  // One of psnr and bytes is non-zero in each case, and bytes > 0 selects the branch in the test.
  // The extension in coded picks the codec, and option repeats the target as command line text.
  const char* name;
  int channels;
  const char* coded;
  const char* option;  // --psnr DB or --bytes N
  double psnr;         // the PSNR asked, or 0
  size_t bytes;        // the size asked, or 0
};

// GoogleTest finds this by argument lookup and prints the case name in messages; otherwise it
// would dump the bytes of the struct.
void PrintTo(const Target_Case& c, std::ostream* out) { *out << c.name; }

class Targets : public Pyra_Command,
                public ::testing::WithParamInterface<Target_Case> {};

// The file reaches the PSNR asked and one byte less does not; or it is
// exactly the size asked.
TEST_P(Targets, FileMeetsTheTargetExactly) {
  const Target_Case& c = GetParam();
  const Image image = Smooth(160, 144, c.channels, 8);
  Save("in.png", image, Format::png);
  Run_Result encoded =
      Pyra(std::string("encode in.png ") + c.coded + " " + c.option);
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  const std::string coded = Read_File(Path(c.coded));
  if (c.bytes > 0) {
    // The first bytes of the stream coded whole, as targets code it:
    // greyscale lossless, the others at 16 bits a sample.
    const std::string whole = std::string("whole") + c.coded;
    // The extension has to stay last in the name, so c.pyr becomes wholec.pyr. Colour needs rate
    // 48 because rates count bits per pixel: 3 channels of 16 bits. The final b of .pyrb tells the
    // plain codec from the grey one.
    ASSERT_EQ(Pyra(std::string("encode in.png ") + whole + " " +
                   (c.channels == 3                      ? "--rate 48"
                    : std::string(c.coded).back() == 'b' ? "--rate 16"
                                                         : "--lossless"))
                  .status,
              0);
    // A shorter stream would also be a prefix of itself, since substr stops at the end; the size
    // check that follows rules that out.
    EXPECT_TRUE(coded == Read_File(Path(whole)).substr(0, c.bytes));
    EXPECT_EQ(coded.size(), c.bytes);
    return;
  }
  EXPECT_NE(encoded.err.find(", PSNR "), std::string::npos) << encoded.err;
  ASSERT_EQ(Pyra(std::string("decode ") + c.coded + " out.png").status, 0);
  EXPECT_GE(Psnr(image, Load("out.png")), c.psnr);
  // Cutting one byte shows that the encoder stopped at the first length that reaches the target.
  // The cut stream must still decode with status 0, because a prefix of a stream is itself a coded
  // image.
  Write_File(Path("less") + c.coded, coded.substr(0, coded.size() - 1));
  ASSERT_EQ(Pyra(std::string("decode less") + c.coded + " less.png").status, 0);
  EXPECT_LT(Psnr(image, Load("less.png")), c.psnr);
}

INSTANTIATE_TEST_SUITE_P(
    PsnrAndBytes, Targets,
    ::testing::Values(
        Target_Case{"grey_psnr", 1, "c.pyr", "--psnr 42", 42, 0},
        Target_Case{"colour_psnr", 3, "c.pyrc", "--psnr 33.5", 33.5, 0},
        Target_Case{"plain_psnr", 1, "c.pyrb", "--psnr 36", 36, 0},
        Target_Case{"grey_bytes", 1, "c.pyr", "--bytes 1234", 0, 1234},
        Target_Case{"colour_bytes", 3, "c.pyrc", "--bytes 2000", 0, 2000},
        Target_Case{"plain_bytes", 1, "c.pyrb", "--bytes 3001", 0, 3001}),
    [](const ::testing::TestParamInfo<Target_Case>& info) {
      // The names become part of the test names, so they must be unique and use letters, digits
      // and underscores.
      return info.param.name;
    });

TEST_F(Pyra_Command, TargetsBeyondTheStreamWriteItWhole) {
  const Image image = Smooth(128, 128, 1, 8);
  Save("in.pgm", image, Format::pnm);
  ASSERT_EQ(Pyra("encode in.pgm whole.pyr").status, 0);
  // No inexact result can reach 1000 dB. For 128 by 128 samples the smallest possible error, one
  // sample off by 1, gives about 90.3 dB, so the target forces an exact image.
  Run_Result exact = Pyra("encode in.pgm exact.pyr --psnr 1000");
  ASSERT_EQ(exact.status, 0) << exact.err;
  EXPECT_NE(exact.err.find(", exact"), std::string::npos) << exact.err;
  ASSERT_EQ(Pyra("decode exact.pyr exact.pgm").status, 0);
  EXPECT_TRUE(Load("exact.pgm").samples == image.samples);
  Run_Result big = Pyra("encode in.pgm big.pyr --bytes 99999999");
  ASSERT_EQ(big.status, 0) << big.err;
  EXPECT_NE(big.err.find("written whole"), std::string::npos) << big.err;
  // With no options the grey image is coded losslessly, and a byte target larger than that stream
  // must give the same file byte for byte.
  EXPECT_TRUE(Read_File(Path("big.pyr")) == Read_File(Path("whole.pyr")));
}

TEST_F(Pyra_Command, SweepListsTheBytesOfEachPsnr) {
  Save("in.png", Smooth(128, 128, 3, 8), Format::png);
  // The range reads first:last:step, so 25:35:5 asks for 25, 30 and 35 and must give three rows.
  Run_Result swept = Pyra("sweep in.png --psnrs 25:35:5");
  ASSERT_EQ(swept.status, 0) << swept.err;
  std::vector<double> bytes;
  std::istringstream lines(swept.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    double asked = 0, size = 0, bpp = 0, reached = 0;
    // The assertion on the count stops the test before a row with fewer than four numbers is used;
    // the fields it lacks would still be 0.
    ASSERT_EQ(std::sscanf(line.c_str(), "%lf %lf %lf %lf", &asked, &size, &bpp,
                          &reached),
              4);
    EXPECT_GE(reached, asked) << line;
    bytes.push_back(size);
  }
  ASSERT_EQ(bytes.size(), 3u) << swept.out;
  // Asking for a higher PSNR may never cost fewer bytes, though equal sizes would pass.
  EXPECT_TRUE(std::is_sorted(bytes.begin(), bytes.end())) << swept.out;
  // Each row is the file encode --psnr writes.
  ASSERT_EQ(Pyra("encode in.png c.pyrc --psnr 30").status, 0);
  // Index 1 is the 30 dB row, because the rows come in the order of the range.
  EXPECT_EQ(Read_File(Path("c.pyrc")).size(), size_t(bytes[1]));
}

// ---- JPEG inputs ------------------------------------------------------------

TEST_F(Pyra_Command, JpegGreyAndColourAreReadAsTheLibraryDecodesThem) {
  for (int channels : {1, 3}) {
    SCOPED_TRACE(channels);
    const std::string jpeg = Jpeg_Of(Smooth(130, 150, channels, 8));
    Write_File(Path("in.jpg"), jpeg);
    // A name with no extension is a pyra file, which takes no --psnr.
    const std::string coded = channels == 1 ? "c.pyr" : "c.pyrc";
    // The target of 1000 dB makes the coding exact, so a difference in the final comparison comes
    // from how the JPEG was read. The loss from JPEG itself is the same on both sides, which
    // decode the same bytes.
    Run_Result encoded = Pyra("encode in.jpg " + coded + " --psnr 1000");
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    EXPECT_NE(encoded.err.find(channels == 1 ? ": grey, 150 x 130"
                                             : ": colour, 150 x 130"),
              std::string::npos)
        << encoded.err;
    ASSERT_EQ(Pyra("decode " + coded + " out.png").status, 0);
    EXPECT_TRUE(Load("out.png").samples ==
                Decoded_Jpeg(jpeg, channels).samples);
  }
}

TEST_F(Pyra_Command, JpegOfCmykOr12BitsIsRefusedInOneLine) {
  const Image image = Smooth(128, 128, 3, 8);
  Write_File(Path("cmyk.jpg"), Jpeg_Of(image, true));
  std::string twelve = Jpeg_Of(image);
  // FF C0 marks the baseline frame header. Two length bytes follow it, so the sample precision is
  // the byte at offset 4; changing it from 8 to 12 is enough to make the file claim 12-bit
  // samples.
  const size_t frame = twelve.find("\xff\xc0");
  ASSERT_NE(frame, std::string::npos);
  twelve[frame + 4] = 12;  // the frame's sample precision
  Write_File(Path("twelve.jpg"), twelve);
  // The first 900 bytes keep the start of the file but lose the end of its image data.
  Write_File(Path("cut.jpg"), Jpeg_Of(image).substr(0, 900));
  // The names are taken once the inputs exist. Each refusal must leave the same set, which covers
  // both a partial output and a leftover temporary file, since Names lists dot files too.
  const std::set<std::string> before = Names();
  struct Row {
    const char* input;
    const char* says;
  } rows[] = {{"cmyk.jpg", "cmyk.jpg: JPEG: CMYK images are not read"},
              {"twelve.jpg", "twelve.jpg: JPEG: 12-bit samples are not read"},
              {"cut.jpg", "cut.jpg: JPEG: corrupt or cut short"}};
  for (const Row& row : rows) {
    Run_Result run =
        Pyra(std::string("encode ") + row.input + " x.pyrc --rate 1");
    EXPECT_EQ(run.status, 2) << run.err;
    // One newline means a single-line message, with no parser or library text after it.
    EXPECT_EQ(Count(run.err, "\n"), 1u) << run.err;
    EXPECT_NE(run.err.find(row.says), std::string::npos) << run.err;
    EXPECT_EQ(Names(), before);
  }
}

// ---- batches of grey and colour
// ----------------------------------------------

TEST_F(Pyra_Command, OneBatchCodesGreyLosslessAndColourAtTheRate) {
  const Image grey = Smooth(128, 136, 1, 8), colour = Smooth(96, 128, 3, 8);
  Save("scan.png", grey, Format::png);
  Write_File(Path("photo.jpg"), Jpeg_Of(colour));
  Save("chart.ppm", colour, Format::pnm);
  // Both options are given because the batch mixes kinds: grey takes --lossless and colour takes
  // --rate. The checks below need both effects, identical grey samples and a bounded colour size.
  Run_Result batch = Pyra(
      "encode --out-dir coded --rate 1 --lossless scan.png photo.jpg "
      "chart.ppm");
  ASSERT_EQ(batch.status, 0) << batch.err;
  EXPECT_NE(batch.err.find("3 of 3 files coded ("), std::string::npos)
      << batch.err;
  EXPECT_NE(batch.err.find("1 grey"), std::string::npos) << batch.err;
  EXPECT_NE(batch.err.find("2 colour"), std::string::npos) << batch.err;
  EXPECT_NE(batch.err.find("coded/scan.pyr: grey"), std::string::npos)
      << batch.err;
  ASSERT_EQ(
      Pyra("decode --out-dir back coded/scan.pyr coded/chart.pyrc").status, 0);
  EXPECT_TRUE(Load("back/scan.png").samples == grey.samples);
  const size_t colour_bytes = Read_File(Path("coded/chart.pyrc")).size();
  // Rate 1 means one bit per pixel, not per sample: 96 * 128 / 8 = 1536 bytes for the three
  // channels together. The file may fall short of that by up to 64 bytes, but may not exceed it.
  EXPECT_LE(colour_bytes, 96u * 128 / 8);
  EXPECT_GE(colour_bytes, 96u * 128 / 8 - 64);

  // Without a rate the colour images have none: they fail, grey goes on.
  Run_Result no_rate =
      Pyra("encode --out-dir again --lossless scan.png chart.ppm");
  // Status 1 reports the failed colour image even though the grey one was coded; a single failure
  // does not stop the batch.
  EXPECT_EQ(no_rate.status, 1);
  EXPECT_NE(no_rate.err.find("no lossless mode"), std::string::npos)
      << no_rate.err;
  EXPECT_NE(no_rate.err.find("1 of 2 files coded (1 grey); 1 failed"),
            std::string::npos)
      << no_rate.err;
}

// ---- width x height
// ----------------------------------------------------------

TEST_F(Pyra_Command, SizesAreWidthByHeightEverywhere) {
  // The height and width differ, so swapping them at any step would show in a message or in the
  // samples. The largest sample is 4095, yet the samples are stored in 16 bits.
  const Image image = Smooth(130, 180, 1, 16, 4095);  // 180 wide, 130 high
  std::vector<uint8_t> raw;
  ASSERT_TRUE(pyra_files::Write_Raw(image, raw));
  Write_File(Path("in.raw"), std::string(raw.begin(), raw.end()));
  Run_Result encoded =
      Pyra("encode in.raw c.pyr --size 180x130 --pixel-bytes 2");
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  EXPECT_NE(encoded.err.find("grey, 180 x 130, 16-bit"), std::string::npos)
      << encoded.err;
  ASSERT_EQ(Pyra("decode c.pyr out.pgm").status, 0);
  EXPECT_TRUE(Load("out.pgm").samples == image.samples);
  EXPECT_NE(Pyra("info c.pyr").out.find("c.pyr: grey, 180 x 130,"),
            std::string::npos);
  EXPECT_NE(
      Pyra("info --json c.pyr").out.find("\"width\": 180, \"height\": 130"),
      std::string::npos);
  // Smooth takes lines first, so this image is 100 high and 300 wide, and the message must turn
  // that round.
  Save("small.pgm", Smooth(100, 300, 1, 8), Format::pnm);
  EXPECT_NE(
      Pyra("encode small.pgm s.pyr").err.find("is 300 x 100 (width x height)"),
      std::string::npos);
}

// ---- output names
// -------------------------------------------------------------

TEST_F(Pyra_Command, OutputNamesThatNameNoCodedKindNeedKind) {
  Save("in.pgm", Smooth(128, 128, 1, 8), Format::pnm);
  struct Row {
    const char* arguments;
    int status;
    const char* written;  // "" when refused
  } rows[] = {
      {"encode in.pgm x.jpg", 1, ""},
      {"encode in.pgm x.webp --rate 1", 1, ""},
      {"encode in.pgm x.png --kind grey", 1, ""},
      {"encode in.pgm x.jpg --kind grey", 0, "x.jpg"},
      {"encode in.pgm x.PYR", 0, "x.PYR"},
      {"encode in.pgm coded", 0, "coded"},
  };
  for (const Row& row : rows) {
    // The names are taken anew for each row, because the rows that succeed leave their outputs in
    // the folder for the rest of the test.
    const std::set<std::string> before = Names();
    Run_Result run = Pyra(row.arguments);
    EXPECT_EQ(run.status, row.status) << row.arguments << ": " << run.err;
    if (row.status != 0) {
      EXPECT_EQ(Count(run.err, "\n"), 1u) << run.err;
      EXPECT_EQ(Names(), before) << row.arguments;
    } else {
      EXPECT_EQ(Names().count(row.written), 1u) << row.arguments;
    }
  }
  EXPECT_NE(Pyra("encode in.pgm y.jpg").err.find(".jpg names no coded kind"),
            std::string::npos);
}

// ---- help and parse errors
// ----------------------------------------------------

TEST_F(Pyra_Command, HelpReadsWithoutParserNotes) {
  const char* const pages[] = {"--help",        "help",        "help encode",
                               "encode --help", "help decode", "help info",
                               "help compare",  "help sweep"};
  for (const char* page : pages) {
    Run_Result run = Pyra(page);
    EXPECT_EQ(run.status, 0) << page << ": " << run.err;
    // These are the notes an option parser adds to its help by itself. The search is
    // case-sensitive, so the same words in ordinary lower-case prose do not count.
    for (const char* note :
         {"TEXT", "REQUIRED", "Excludes", "Needs", "UINT", "FLOAT", "=0"})
      EXPECT_EQ(run.out.find(note), std::string::npos)
          << page << " shows " << note;
  }
  const std::string main_help = Pyra("--help").out;
  EXPECT_EQ(Count(main_help, "pyra encode scan.tif scan.pyr"), 1u) << main_help;
  EXPECT_EQ(Count(main_help, "pyra sweep photo.jpg"), 1u) << main_help;
  const std::string encode_help = Pyra("help encode").out;
  // The two ways to ask for a command's help must give the same page, so the checks that follow
  // apply to both.
  EXPECT_EQ(encode_help, Pyra("encode --help").out);
  EXPECT_NE(encode_help.find("Usage: pyra encode"), std::string::npos)
      << encode_help;
  EXPECT_NE(encode_help.find("pyra encode photo.jpg"), std::string::npos);
  // The trailing space limits the match to command lines, so prose that ends a sentence with the
  // command's name would pass.
  for (const char* other : {"pyra decode ", "pyra info ", "pyra sweep "})
    EXPECT_EQ(encode_help.find(other), std::string::npos) << other;
  EXPECT_EQ(Pyra("help nothing").status, 1);
}

TEST_F(Pyra_Command, UnknownOptionsNameTheCommandAndTheNearestOption) {
  struct Row {
    const char* arguments;
    const char* err;
  } rows[] = {
      {"encode a b --rat 1",
       "pyra encode: unknown option --rat; did you mean --rate? (pyra encode "
       "--help)\n"},
      {"decode a b --redcue 2",
       "pyra decode: unknown option --redcue; did you mean --reduce? (pyra "
       "decode --help)\n"},
      {"sweep a --psnr 30:40:5",
       "pyra sweep: unknown option --psnr; did you mean --psnrs? (pyra sweep "
       "--help)\n"},
      {"encode a b --verbos",
       "pyra encode: unknown option --verbos; did you mean --verbose? (pyra "
       "encode --help)\n"},
      {"info a --zzzzzz",
       "pyra info: unknown option --zzzzzz (pyra info --help)\n"},
  };
  for (const Row& row : rows) {
    Run_Result run = Pyra(row.arguments);
    EXPECT_EQ(run.status, 1) << row.arguments;
    // The whole stream is compared, so an extra line or a missing newline also fails.
    EXPECT_EQ(run.err, row.err);
  }
}

// ---- the man page's examples
// ---------------------------------------------------

// The command lines of the manual's EXAMPLES section, roff escapes undone.
std::vector<std::string> Manual_Examples() {
  // If the page cannot be opened the loop never runs and the result is empty; the caller's minimum
  // of 10 examples then fails instead of passing with nothing run.
  std::ifstream page(PYRA_SOURCE_DIR "/doc/pyra.1");
  std::vector<std::string> lines;
  bool inside = false, examples = false;
  for (std::string line; std::getline(page, line);) {
    // Each section heading sets the flag again, so the next .SH after EXAMPLES ends the
    // collection.
    if (line.compare(0, 3, ".SH") == 0) examples = line == ".SH EXAMPLES";
    if (examples && line == ".nf")
      inside = true;
    else if (line == ".fi")
      inside = false;
    else if (inside && examples) {
      // Each pass drops one backslash and searches again until none is left before a hyphen, so
      // \-\-rate becomes --rate.
      for (size_t at; (at = line.find("\\-")) != std::string::npos;)
        line.erase(at, 1);
      // A trailing note that starts with a space and # is cut off. Without one, find returns npos
      // and substr keeps the whole line.
      lines.push_back(line.substr(0, line.find(" #")));
    }
  }
  return lines;
}

TEST_F(Pyra_Command, ManualExamplesRunInOrderAndKeepTheirInputs) {
  // These four names are the ones the examples use as inputs. The raw image is 768 wide and 512
  // high with two bytes per sample, and as it has no header the example that reads it must state a
  // matching size.
  Write_File(Path("photo.jpg"), Jpeg_Of(Smooth(256, 320, 3, 8)));
  Save("scan.tif", Smooth(256, 256, 1, 8), Format::tiff);
  Save("chart.png", Smooth(128, 192, 1, 8), Format::png);
  std::vector<uint8_t> raw;
  ASSERT_TRUE(pyra_files::Write_Raw(Smooth(512, 768, 1, 16), raw));
  Write_File(Path("in.raw"), std::string(raw.begin(), raw.end()));
  // The bytes are kept in memory, so an example that overwrites its input is caught right after it
  // ran and named in the message.
  std::map<std::string, std::string> inputs;
  for (const char* name : {"photo.jpg", "scan.tif", "chart.png", "in.raw"})
    inputs[name] = Read_File(Path(name));

  const std::vector<std::string> examples = Manual_Examples();
  ASSERT_GE(examples.size(), 10u);
  // The examples share one folder and keep the page's order, so a later one may read a file that
  // an earlier one wrote.
  for (const std::string& example : examples) {
    ASSERT_EQ(example.compare(0, 5, "pyra "), 0) << example;
    // The first four characters, the word pyra, are replaced by the path of the built program. The
    // assertion above guards this, since substr keeps the rest starting with the space.
    Run_Result run = Shell(std::string(PYRA_EXE) + example.substr(4));
    EXPECT_EQ(run.status, 0) << example << "\n" << run.err;
    for (const auto& [name, bytes] : inputs)
      EXPECT_TRUE(Read_File(Path(name)) == bytes)
          << example << " changed " << name;
  }
}

}  // namespace

// ---- what a newcomer trips over ------------------------------------------

TEST_F(Pyra_Command, RefusedBatchLeavesNoFolder) {
  Save("a.pgm", Smooth(128, 128, 1, 8), Format::pnm);
  Save("a.png", Smooth(128, 128, 1, 8), Format::png);
  // Both inputs reduce to the name a once their extensions are gone. The clash has to be found
  // before the output folder is created, for separate streams and with --pyra alike.
  for (const char* line : {"encode --out-dir coded a.pgm a.png",
                           "encode --out-dir coded --pyra a.pgm a.png"}) {
    Run_Result batch = Pyra(line);
    EXPECT_EQ(batch.status, 1) << line;
    EXPECT_EQ(batch.err,
              "pyra encode: two inputs are named a: their outputs would be "
              "one file; code them in two batches\n");
    EXPECT_FALSE(Names().count("coded")) << line;
  }
}

struct Rate_Case {
  const char* name;
  const char* input;  // colour.ppm, grey.pgm
  const char* arguments;
  // Whether the warning must appear; the test requires it when true and its absence when false.
  bool warned;
};

void PrintTo(const Rate_Case& c, std::ostream* out) { *out << c.name; }

class Rates_Beyond_The_Image : public Pyra_Command,
                               public ::testing::WithParamInterface<Rate_Case> {
};

// The status must be 0 whether or not there is a warning, because an excessive rate is reported
// but still obeyed.
TEST_P(Rates_Beyond_The_Image, AreCodedAsAskedAndWarnedOf) {
  const Rate_Case& c = GetParam();
  Save("colour.ppm", Smooth(64, 96, 3, 8), Format::pnm);
  Save("grey.pgm", Smooth(128, 128, 1, 8), Format::pnm);
  Run_Result run = Pyra(std::string("encode ") + c.input + " " + c.arguments);
  ASSERT_EQ(run.status, 0) << run.err;
  const size_t warning = run.err.find(std::string("pyra encode: warning: ") +
                                      c.input + ": --rate ");
  EXPECT_EQ(warning != std::string::npos, c.warned) << run.err;
  if (c.warned) {
    EXPECT_NE(run.err.find("bits/pixel of the raw samples: the coded file is "
                           "larger than the image itself"),
              std::string::npos)
        << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Warnings, Rates_Beyond_The_Image,
    ::testing::Values(
        Rate_Case{"colour_at_30", "colour.ppm", "c.pyrc --rate 30", true},
        Rate_Case{"colour_file_at_30", "colour.ppm", "c.pyra --rate 30", true},
        Rate_Case{"colour_at_24", "colour.ppm", "c.pyrc --rate 24", false},
        Rate_Case{"plain_at_9", "grey.pgm", "g.pyrb --rate 9", true},
        Rate_Case{"grey_at_9_stops_lossless", "grey.pgm", "g.pyr --rate 9",
                  false},
        Rate_Case{"colour_by_psnr", "colour.ppm", "c.pyrc --psnr 40", false}));

// An RGBA image: transparent on the left half, half transparent in its
// third quarter, opaque on the right; a grey one with alpha likewise.
Image Transparent(int channels, unsigned level) {
  Image image = pyra_files::Blank_Image(64, 64, channels, 8);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const size_t at = (size_t(y) * 64 + x) * channels;
      // The bound c + 1 < channels leaves out the last channel, which is alpha. The first channel
      // holds level and the others 40, so two channels make grey with alpha and four make RGBA.
      for (int c = 0; c + 1 < channels; ++c)
        image.Set_Sample(at + c, c == 0 ? level : 40);
      image.Set_Sample(at + channels - 1, x < 32 ? 0 : x < 48 ? 128 : 255);
    }
  return image;
}

struct Background_Case {
  const char* name;
  int channels;
  const char* options;
  // One value per channel kept, so the grey cases use just the first. Pure blue behind a grey
  // image becomes 29, its luma: 0.114 * 255 is about 29.07.
  unsigned behind[3];  // the background, as the codec sees it
};

void PrintTo(const Background_Case& c, std::ostream* out) { *out << c.name; }

class Flattened_Alpha : public Pyra_Command,
                        public ::testing::WithParamInterface<Background_Case> {
};

TEST_P(Flattened_Alpha, IsTheImageOverItsBackground) {
  const Background_Case& c = GetParam();
  Save("alpha.png", Transparent(c.channels, 200), Format::png);
  // A pyra file lossless (grey) or all but (colour at 16 bits/pixel).
  const std::string coded = c.channels == 4 ? "a.pyrc --rate 16" : "a.pyra";
  Run_Result encoded = Pyra("encode alpha.png " + coded + " " + c.options);
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  ASSERT_EQ(Pyra(std::string("decode a.") +
                 (c.channels == 4 ? "pyrc" : "pyra") + " flat.png")
                .status,
            0);
  const Image flat = Load("flat.png");
  ASSERT_EQ(flat.channels, c.channels - 1);
  const int kept = c.channels - 1;
  for (int x : {10, 40, 60}) {
    const unsigned alpha = x < 32 ? 0 : x < 48 ? 128 : 255;
    for (int k = 0; k < kept; ++k) {
      const unsigned sample = k == 0 ? 200 : 40;
      // Adding 127 before dividing by 255 rounds to the nearest value. For sample 200 at alpha 128
      // over white: (25600 + 32385 + 127) / 255 = 227. At alpha 0 the result is the background,
      // and at 255 the sample.
      const unsigned expected =
          (sample * alpha + c.behind[k] * (255 - alpha) + 127) / 255;
      const unsigned got = flat.Sample((size_t(32) * 64 + x) * kept + k);
      // A difference of 1 is allowed because colour is coded at a rate and not losslessly. The
      // casts to int matter, since a negative difference of unsigned values would wrap to a huge
      // number.
      EXPECT_LE(std::abs(int(got) - int(expected)), 1)
          << "x " << x << " channel " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Backgrounds, Flattened_Alpha,
    ::testing::Values(
        Background_Case{"white_by_default", 4, "--drop-alpha", {255, 255, 255}},
        Background_Case{
            "black", 4, "--drop-alpha --background black", {0, 0, 0}},
        Background_Case{
            "hex_implies_drop_alpha", 4, "--background '#0000ff'", {0, 0, 255}},
        Background_Case{"decimal", 4, "--background 0,255,0", {0, 255, 0}},
        Background_Case{"grey_onto_white", 2, "--drop-alpha", {255}},
        Background_Case{
            "grey_onto_the_grey_of_blue", 2, "--background '#0000ff'", {29}}));

TEST_F(Pyra_Command, AlphaRefusalAndBackgroundValuesSayWhatToDo) {
  Save("alpha.png", Transparent(4, 200), Format::png);
  Run_Result refused = Pyra("encode alpha.png a.pyrc --rate 1");
  // An input that cannot be coded gives status 2, whereas the malformed option values below give
  // status 1.
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err,
            "pyra encode: alpha.png: has an alpha channel, which no codec "
            "keeps; flatten it onto white with --drop-alpha, or onto another "
            "colour with --background\n");
  for (const char* value :
       {"red", "#12345", "#gg0000", "256,0,0", "1,2", "1,2,3,4", ""}) {
    // Without the quotes the shell would take a value starting with # as a comment and would drop
    // the empty one, so the command would never see them.
    Run_Result run =
        Pyra(std::string("encode alpha.png a.pyrc --rate 1 --background ") +
             pyra_cli_test::Quoted(value));
    EXPECT_EQ(run.status, 1) << value;
    // Position 0 means that the error stream starts with this message, so nothing is printed
    // before it. The values fail in different ways: an unknown name, five digits, digits that are
    // not hexadecimal, 256 above the range, and two or four numbers.
    EXPECT_EQ(run.err.find("pyra encode: --background must be white, black, "
                           "#RRGGBB or R,G,B from 0 to 255 (got '"),
              0u)
        << value << run.err;
  }
  const std::string help = Pyra("encode --help").out;
  for (const char* part : {"--background", "white (default)", "--drop-alpha"})
    EXPECT_NE(help.find(part), std::string::npos) << part;
}

TEST_F(Pyra_Command, VerboseGivesStageTimesForPyraFilesToo) {
  Save("in.png", Smooth(100, 300, 1, 8), Format::png);
  // The -v flag stands before the command name, so it has to work as an option of pyra itself.
  Run_Result encoded = Pyra("-v encode in.png f.pyra");
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  for (const char* stage :
       {"pyra encode:   open ", " ms, read and code ", " ms, write "})
    EXPECT_NE(encoded.err.find(stage), std::string::npos) << encoded.err;
  Run_Result decoded = Pyra("-v decode f.pyra out.png");
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  for (const char* stage :
       {"pyra decode:   head ", " ms, decode and write ", " ms, finish "})
    EXPECT_NE(decoded.err.find(stage), std::string::npos) << decoded.err;
  // The same decode without -v must print no times, which shows that the stage line depends on the
  // flag.
  EXPECT_EQ(Pyra("decode f.pyra out.png").err.find(" ms"), std::string::npos);
}
