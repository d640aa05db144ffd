// The six programs run as a careless or hostile user runs them: no input is
// ever changed, a failed run leaves no output (partial or temporary) and
// ends with status 1, and what they refuse they refuse with a clear message.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "support/scratch_fixture.h"

using pyra_test::Error_Text;
using pyra_test::Outcome;
using pyra_test::Read_File;
using pyra_test::Write_File;

namespace {

const std::string kPak = PYRAPAK_EXE, kDec = PYRADEC_EXE;
const std::string kChrom = PYRACHROM_EXE, kChromDec = PYRACHROMDEC_EXE;
const std::string kBinPak = PYRABINPAK_EXE, kBinDec = PYRABINDEC_EXE;
const std::string kCamera = PYRA_DATA_DIR "/camera_512x512_8bit.raw";
const std::string kCoins = PYRA_DATA_DIR "/coins_303x384_8bit.raw";
const std::string kAstronaut = PYRA_DATA_DIR "/astronaut_512x512_rgb.raw";
const std::string kCoffee = PYRA_DATA_DIR "/coffee_400x600_rgb.raw";
const std::string kEndOfFile = "< Decoder > end of file reached";
const std::string kInvalid = "invalid < Decoder > file";

// Runs a program with a limit on the size of the files it writes (as
// `ulimit -f`), the signal of a write beyond it ignored: the write fails.
// Every run ends within a minute, so that a program that would run forever
// fails its test instead.
Outcome Run_Program(const std::string& program, const std::vector<std::string>& args,
            const std::string& input = "", rlim_t file_limit = RLIM_INFINITY) {
  return pyra_test::Run_Program(program, args, input, [&] {
    rlimit limit = {file_limit, file_limit};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_IGN);
    alarm(60);
  });
}

class ProgramSafety : public pyra_test::Scratch_Test {
 protected:
  void SetUp() override {
    Scratch_Test::SetUp();
    Write_File(Path("orig.raw"), Read_File(kCamera));
    Write_File(Path("ast.raw"), Read_File(kAstronaut));
    Code(kPak, {Path("orig.raw"), Path("cam.pyr"), "512", "512", "1", "0.5"});
    Code(kChrom, {Path("ast.raw"), Path("ast.pch"), "512", "512", "0.5"});
    Code(kBinPak, {Path("orig.raw"), Path("cam.pyb"), "512", "512", "1", "0.5"});
  }

  void Code(const std::string& encoder, const std::vector<std::string>& args) {
    Outcome run = Run_Program(encoder, args);
    ASSERT_EQ(run.status, 0) << run.err;
  }

  // Every file of the scratch folder with its bytes.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    if (DIR* dir = opendir(dir_.c_str())) {
      while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") files[name] = Read_File(Path(name));
      }
      closedir(dir);
    }
    return files;
  }

  // A run that fails with `message` and leaves the folder as it was.
  void Expect_Refusal(const std::string& program,
                      const std::vector<std::string>& args,
                      const std::string& message, const std::string& input = "",
                      rlim_t file_limit = RLIM_INFINITY) {
    const auto before = Files();
    Outcome run = Run_Program(program, args, input, file_limit);
    EXPECT_EQ(run.status, 1);
    const size_t error = run.err.find("\n\n\a -> Error");
    EXPECT_EQ(run.err.substr(error == std::string::npos ? 0 : error),
              Error_Text(message));
    EXPECT_TRUE(Files() == before) << "files changed or left behind";
  }

  // The answers of a prompted sweep from 0.1 to 0.3 bits/pixel.
  static std::string Sweep(const std::string& coded, const std::string& original,
                           const std::string& results) {
    return "n\n" + coded + "\n" + original + "\n" + results + "\n0.1\n0.3\n0.1\n";
  }
};

struct Program_Case {
  std::string program;
  std::vector<std::string> args;  // names without a folder are scratch files
  std::string message;
};

// The arguments of a case with its file names (those of the scratch
// files' extensions, without a folder) in the scratch folder `dir`.
std::vector<std::string> In(const std::string& dir, std::vector<std::string> args) {
  for (std::string& arg : args) {
    const size_t dot = arg.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : arg.substr(dot);
    const bool file = extension == ".raw" || extension == ".pyr" ||
                      extension == ".pch" || extension == ".pyb" ||
                      extension == ".out";
    if (file && arg[0] != '/') arg = dir + "/" + arg;
  }
  return args;
}

// ----------------------------------------------- outputs that are inputs

TEST_F(ProgramSafety, CommandLineOutputThatIsAnInputIsRefused) {
  ASSERT_EQ(link(Path("orig.raw").c_str(), Path("hard.raw").c_str()), 0);
  ASSERT_EQ(symlink("cam.pyr", Path("soft.pyr").c_str()), 0);
  const std::string coded_is_image = "coded_file is the same file as image_file";
  const std::string saved_is_coded = "new_image_file is the same file as coded_file";
  const Program_Case cases[] = {
      {kPak, {"orig.raw", "orig.raw", "512", "512", "1", "0.5"}, coded_is_image},
      {kPak, {"orig.raw", "hard.raw", "512", "512", "1", "0.5"}, coded_is_image},
      {kPak, {"orig.raw", "./orig.raw", "512", "512", "1", "0.5"}, coded_is_image},
      {kDec, {"-s", "cam.pyr", "cam.pyr", "0.5"}, saved_is_coded},
      {kDec, {"-s", "cam.pyr", "soft.pyr", "0.5"}, saved_is_coded},
      {kChrom, {"ast.raw", "ast.raw", "512", "512", "0.5"}, coded_is_image},
      {kChromDec, {"-s", "ast.pch", "ast.pch", "0.5"}, saved_is_coded},
      {kBinPak, {"orig.raw", "orig.raw", "512", "512", "1", "0.5"}, coded_is_image},
      {kBinDec, {"-s", "cam.pyb", "cam.pyb", "0.5"}, saved_is_coded},
  };
  for (const Program_Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.args[1] + " " + c.args[2]);
    Expect_Refusal(c.program, In(dir_, c.args), c.message);
  }
}

// The results file of a sweep named as the coded file or the original (the
// reproduction: it was emptied before decoding) is asked for again.
TEST_F(ProgramSafety, SweepAsksAgainForAResultsFileThatIsAnInput) {
  struct Case { std::string decoder, coded, original; };
  const Case cases[] = {
      {kDec, "cam.pyr", "orig.raw"},
      {kChromDec, "ast.pch", "ast.raw"},
      {kBinDec, "cam.pyb", "orig.raw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decoder);
    const auto inputs = Files();
    Outcome run = Run_Program(c.decoder, {},
                      "n\n" + Path(c.coded) + "\n" + Path(c.original) + "\n" +
                          Path(c.original) + "\n" + Path(c.coded) + "\n" +
                          Path("results.txt") + "\n0.1\n0.3\n0.1\n");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err,
              "Same file as an input: repeat input or enter '!' to stop"
              "Same file as an input: repeat input or enter '!' to stop");
    auto after = Files();
    EXPECT_EQ(std::count(after["results.txt"].begin(), after["results.txt"].end(),
                         '\n'),
              3);
    after.erase("results.txt");
    EXPECT_TRUE(after == inputs);
    unlink(Path("results.txt").c_str());
  }
}

TEST_F(ProgramSafety, PromptsAskAgainForAnOutputThatIsAnInput) {
  const auto inputs = Files();
  // The encoder's coded file named as its image.
  Outcome pak = Run_Program(kPak, {}, Path("orig.raw") + "\n" + Path("orig.raw") +
                                  "\n" + Path("new.pyr") + "\n512\n512\n1\n0.5\n");
  ASSERT_EQ(pak.status, 0) << pak.err;
  EXPECT_EQ(pak.err, "Same file as an input: repeat input or enter '!' to stop");
  EXPECT_EQ(Read_File(Path("new.pyr")), inputs.at("cam.pyr"));
  // An interactive decoder's saved image named as the coded file.
  Outcome chrom = Run_Program(kChromDec, {}, "y\n" + Path("ast.pch") + "\nn\n0.5\ny\n" +
                                         Path("ast.pch") + "\n" + Path("saved.raw") +
                                         "\nn\n");
  ASSERT_EQ(chrom.status, 0) << chrom.err;
  EXPECT_EQ(chrom.err, "Same file as an input: repeat input or enter '!' to stop");
  auto after = Files();
  EXPECT_EQ(after["saved.raw"].size(), 512u * 512 * 3);
  after.erase("saved.raw");
  after.erase("new.pyr");
  EXPECT_TRUE(after == inputs);
}

// ------------------------------------------------------- failed writes

// Writes that fail (a full device, a file size limit) end the run with
// status 1; a regular output is then not there at all, and an earlier file
// of its name is untouched.
TEST_F(ProgramSafety, FailedWritesEndTheRunAndLeaveNoPartialFile) {
  Write_File(Path("earlier.out"), "an earlier file");
  const std::string results_failed = "cannot write to the results file";
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string input;
    std::string message;
    rlim_t limit;
  };
  const rlim_t none = RLIM_INFINITY;
  const Case cases[] = {
      {kDec, {}, Sweep(Path("cam.pyr"), Path("orig.raw"), "/dev/full"),
       results_failed, none},
      {kChromDec, {}, Sweep(Path("ast.pch"), Path("ast.raw"), "/dev/full"),
       results_failed, none},
      {kBinDec, {}, Sweep(Path("cam.pyb"), Path("orig.raw"), "/dev/full"),
       results_failed, none},
      {kDec, {"-s", "cam.pyr", "/dev/full", "0.5"}, "",
       "< Image_BW > cannot write to file", none},
      {kChromDec, {"-s", "ast.pch", "/dev/full", "0.5"}, "",
       "< Image_3C > cannot write to file", none},
      {kPak, {"orig.raw", "/dev/full", "512", "512", "1", "0.5"}, "",
       "< Encoder > cannot write to file", none},
      {kPak, {"orig.raw", "other.pyr", "512", "512", "1", "0.5"}, "",
       "< Encoder > cannot write to file", 8192},
      {kPak, {"orig.raw", "earlier.out", "512", "512", "1", "0.5"}, "",
       "< Encoder > cannot write to file", 8192},
      {kChrom, {"ast.raw", "other.pch", "512", "512", "0.5"}, "",
       "< Encoder > cannot write to file", 8192},
      {kBinPak, {"orig.raw", "other.pyb", "512", "512", "1", "0.5"}, "",
       "< Encoder > cannot write to file", 8192},
      {kDec, {"-s", "cam.pyr", "earlier.out", "0.5"}, "",
       "< Image_BW > cannot write to file", 8192},
      {kChromDec, {"-s", "ast.pch", "out.raw", "0.5"}, "",
       "< Image_3C > cannot write to file", 8192},
      {kBinDec, {"-s", "cam.pyb", "out.raw", "0.5"}, "",
       "< Image_BW > cannot write to file", 8192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + (c.args.empty() ? "sweep" : c.args[1]));
    Expect_Refusal(c.program, In(dir_, c.args), c.message, c.input, c.limit);
  }
}

// Outputs that are not regular files are written directly.
TEST_F(ProgramSafety, DevicesAndPipesAreWrittenDirectly) {
  Outcome null = Run_Program(kDec, {"-s", Path("cam.pyr"), "/dev/null", "0.5"});
  EXPECT_EQ(null.status, 0) << null.err;
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  std::string piped;
  Outcome sweep = pyra_test::Run_Child([&] {
    if (fork() == 0) {
      Outcome run = Run_Program(kDec, {}, Sweep(Path("cam.pyr"), Path("orig.raw"), Path("pipe")));
      _exit(run.status);
    }
    Write_File(Path("from_pipe"), Read_File(Path("pipe")));
    int status = 0;
    wait(&status);
    _exit(WEXITSTATUS(status));
  });
  EXPECT_EQ(sweep.status, 0);
  const std::string lines = Read_File(Path("from_pipe"));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3) << lines;
}

// A sweep that fails on its way keeps the lines of the passes done: the
// results file always holds whole lines.
TEST_F(ProgramSafety, SweepThatFailsKeepsItsWholeLines) {
  Outcome run = Run_Program(kDec, {}, "n\n" + Path("cam.pyr") + "\n" + Path("orig.raw") +
                                  "\n" + Path("results.txt") + "\n0.25\n4\n0.25\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, Error_Text(kEndOfFile));
  const std::string lines = Read_File(Path("results.txt"));
  // 0.25 and 0.5 bits/pixel, the file's own rate; 0.75 reads past its end.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
  EXPECT_EQ(lines.substr(0, 10), "   0.2500 ");
  EXPECT_EQ(lines.back(), '\n');
}

// ------------------------------------------------------ foreign streams

// pyrachromdec refuses greyscale streams, which also begin with "o", and
// other files that do; pyradec refuses colour streams.
TEST_F(ProgramSafety, DecodersRefuseTheOtherCodecsStreams) {
  Code(kPak, {kCoins, Path("coins.pyr"), "303", "384", "1", "1"});
  Code(kPak, {kCamera, Path("lossless.pyr"), "512", "512", "1", "0"});
  Code(kChrom, {kCoffee, Path("coffee.pch"), "400", "600", "1"});
  Code(kChrom, {kAstronaut, Path("tiny.pch"), "512", "512", "0"});
  // Component 0 constant at 96 (bits 0110 0000) and apart from the others:
  // the fields after the size read as 1 byte per sample, smoothing 6, mean
  // shift 0 and a mean below 256, as pyrapak could write them.
  std::string mixed;
  for (int i = 0; i < 64; ++i)
    for (int j = 0; j < 64; ++j) {
      mixed += '\x60';
      mixed += static_cast<char>((i * 3 + j * 2) % 256);
      mixed += static_cast<char>(
          static_cast<int>(128 + 40 * std::sin(i * 0.3 + j * 0.2)));
    }
  Write_File(Path("mixed.raw"), mixed);
  Code(kChrom, {Path("mixed.raw"), Path("mixed.pch"), "64", "64", "2"});
  const Program_Case cases[] = {
      {kChromDec, {"-s", "cam.pyr", "out.raw", "0.5"}, kInvalid},
      {kChromDec, {"-s", "coins.pyr", "out.raw", "0"}, kInvalid},
      {kChromDec, {"-s", "lossless.pyr", "out.raw", "0"}, kInvalid},
      {kDec, {"-s", "ast.pch", "out.raw", "0.5"}, kInvalid},
      {kDec, {"-s", "coffee.pch", "out.raw", "0"}, kInvalid},
      {kDec, {"-s", "tiny.pch", "out.raw", "0.0001"}, kInvalid},
      {kDec, {"-s", "mixed.pch", "out.raw", "1"}, kInvalid},
  };
  for (const Program_Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.args[1]);
    Expect_Refusal(c.program, In(dir_, c.args), c.message);
  }
  // The arguments swapped: an image that begins with "o" taken for the
  // coded file, the coded file for the output (which it once replaced).
  Write_File(Path("o.raw"), "o" + pyra_test::Read_File(kAstronaut).substr(1));
  Expect_Refusal(kChromDec, {"-s", Path("o.raw"), Path("ast.pch"), "0.5"},
                 "Image is too large!");
}

TEST_F(ProgramSafety, ColourDecoderRefusesRandomFilesThatBeginWithO) {
  unsigned seed = 7;
  for (int n = 0; n < 40; ++n) {
    std::string bytes = "o";
    for (int i = 0; i < 2000; ++i) {
      seed = seed * 1103515245u + 12345u;
      bytes += static_cast<char>(seed >> 23);
    }
    Write_File(Path("random.pch"), bytes);
    const auto before = Files();
    Outcome run = Run_Program(kChromDec, {"-s", Path("random.pch"), Path("out.raw"), "0"});
    EXPECT_EQ(run.status, 1) << n;
    EXPECT_TRUE(Files() == before) << n;
  }
}

// ----------------------------------------------------- headers cut short

// Every cut that leaves out a bit of the header is refused (a colour header
// ends in byte 27, a greyscale one in byte 8); the shortest files that the
// encoders write are decoded.
TEST_F(ProgramSafety, FilesThatEndInsideTheirHeaderAreRefused) {
  struct Case { std::string decoder, coded; size_t header_end; std::string message; };
  const Case cases[] = {
      {kChromDec, "ast.pch", 27, kEndOfFile},
      {kDec, "cam.pyr", 8, kEndOfFile},
      {kBinDec, "cam.pyb", 8, "< Decoder > cannot read from file"},
  };
  for (const Case& c : cases) {
    const std::string whole = Read_File(Path(c.coded));
    for (size_t length = 1; length < c.header_end; ++length) {
      SCOPED_TRACE(c.coded + " cut to " + std::to_string(length));
      Write_File(Path("cut"), whole.substr(0, length));
      Expect_Refusal(c.decoder, {"-s", Path("cut"), Path("out.raw"), "0"}, c.message);
    }
  }
}

TEST_F(ProgramSafety, ShortestFilesOfTheEncodersAreDecoded) {
  std::string noise;
  for (int i = 0; i < 32 * 32 * 3; ++i) noise += static_cast<char>(i * 7919 % 251);
  Write_File(Path("noise32.raw"), noise);
  Write_File(Path("flat64.raw"), std::string(64 * 64, '\x80'));
  Write_File(Path("flat128.raw"), std::string(128 * 128, '\x80'));
  struct Case { std::string encoder, decoder; std::vector<std::string> image; };
  const Case cases[] = {
      {kChrom, kChromDec, {kAstronaut, "512", "512"}},
      {kChrom, kChromDec, {kCoffee, "400", "600"}},
      {kChrom, kChromDec, {Path("noise32.raw"), "32", "32"}},
      {kPak, kDec, {kCamera, "512", "512", "1"}},
      {kPak, kDec, {kCoins, "303", "384", "1"}},
      {kPak, kDec, {Path("flat128.raw"), "128", "128", "1"}},
      {kBinPak, kBinDec, {kCamera, "512", "512", "1"}},
      {kBinPak, kBinDec, {Path("flat64.raw"), "64", "64", "1"}},
  };
  for (const Case& c : cases)
    for (const char* rate : {"0.00001", "0.001", "0.002"}) {
      SCOPED_TRACE(c.image[0] + " at " + rate);
      std::vector<std::string> args = c.image;
      args.insert(args.begin() + 1, Path("short.coded"));
      args.push_back(rate);
      Code(c.encoder, args);
      Outcome run = Run_Program(c.decoder, {"-s", Path("short.coded"), Path("out.raw"), rate});
      EXPECT_EQ(run.status, 0) << run.err;
    }
}

// -------------------------------------------------- command-line numbers

TEST_F(ProgramSafety, CommandLineNumbersMustBeWhollyNumbers) {
  const Program_Case cases[] = {
      {kChrom, {"ast.raw", "x.pch", "512", "512", "O.5"}, "bpp_rate \"O.5\" is not a number"},
      {kChrom, {"ast.raw", "x.pch", "512", "5l2", "0.5"}, "pixels/line \"5l2\" is not an integer"},
      {kPak, {"orig.raw", "x.pyr", "512x", "512", "1", "0.5"}, "number_lines \"512x\" is not an integer"},
      {kPak, {"orig.raw", "x.pyr", "512", "512", "1.0", "0.5"}, "bytes/pixel \"1.0\" is not an integer"},
      {kPak, {"orig.raw", "x.pyr", "512", "512", "1", "0.5", ""}, "smoothing \"\" is not an integer"},
      {kDec, {"cam.pyr", "orig.raw", "0.5bpp"}, "bpp_rate \"0.5bpp\" is not a number"},
      {kChromDec, {"-s", "ast.pch", "x.raw", "abc"}, "bpp_rate \"abc\" is not a number"},
      {kBinPak, {"orig.raw", "x.pyb", "512", "512", "1", "1/2"}, "bpp_rate \"1/2\" is not a number"},
      {kBinDec, {"cam.pyb", "orig.raw", "abc"}, "bpp_rate \"abc\" is not a number"},
      {kBinDec, {"cam.pyb", "orig.raw", "nan"}, "rate must be a number of bits/pixel"},
      // Integers beyond the int range are refused by the range checks, no
      // longer wrapped (4294967808 = 2^32 + 512).
      {kPak, {"orig.raw", "x.pyr", "4294967808", "512", "1", "0.5"}, "Image is too large!"},
      {kPak, {"orig.raw", "x.pyr", "512", "512", "1", "0.5", "4294967297"},
       "invalid < Image_BW > smoothing factor"},
      {kBinPak, {"orig.raw", "x.pyb", "512", "-4294967296", "1", "0.5"},
       "< Image_BW > dimension is too small or negative"},
      {kBinPak, {"orig.raw", "x.pyb", "512", "512", "4294967297", "0.5"},
       "Invalid number of < Image_BW > bytes"},
      {kChrom, {"ast.raw", "x.pch", "4294967808", "512", "0.5"}, "Image is too large!"},
  };
  for (const Program_Case& c : cases) {
    SCOPED_TRACE(c.message);
    Expect_Refusal(c.program, In(dir_, c.args), c.message);
  }
}

// A rate too large for a float asks for as much as there is, as a very
// large rate does.
TEST_F(ProgramSafety, RateTooLargeForAFloatIsTheLargest) {
  std::string image;
  for (int i = 0; i < 128 * 128; ++i)
    image += static_cast<char>((i % 128) + (i / 128) + (i * 31 % 17));
  Write_File(Path("colour.raw"), image.substr(0, 64 * 64 * 3));
  Write_File(Path("grey.raw"), image);
  struct Case { std::string encoder, decoder; std::vector<std::string> args; };
  const Case cases[] = {
      {kChrom, kChromDec, {Path("colour.raw"), "64", "64"}},
      {kPak, kDec, {Path("grey.raw"), "128", "128", "1"}},
      {kBinPak, kBinDec, {Path("grey.raw"), "128", "128", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoder);
    std::string large;
    for (const char* rate : {"1000", "1e39", "1e400"}) {
      std::vector<std::string> args = c.args;
      args.insert(args.begin() + 1, Path("large.coded"));
      args.push_back(rate);
      Code(c.encoder, args);
      std::string coded = Read_File(Path("large.coded"));
      if (large.empty()) large = coded;
      EXPECT_EQ(coded, large) << rate;
      Outcome run = Run_Program(c.decoder, {Path("large.coded"), c.args[0], rate});
      EXPECT_EQ(run.status, 0) << rate << run.err;
      EXPECT_NE(run.out.find("no differences encountered"), std::string::npos) << rate;
    }
  }
}

// ---------------------------------------------------------------- sweeps

// A colour sweep beyond the file's rate ends with the pass that decodes the
// whole file (it once ran until the rate stopped moving).
TEST_F(ProgramSafety, ColourSweepEndsWhereTheFileEnds) {
  Outcome run = Run_Program(kChromDec, {}, "n\n" + Path("ast.pch") + "\n" + Path("ast.raw") +
                                       "\n" + Path("sweep.txt") + "\n0.25\n1e30\n1\n");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string lines = Read_File(Path("sweep.txt"));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
  EXPECT_EQ(lines.substr(0, 10), "   0.2500 ");
  EXPECT_EQ(lines.substr(20, 10), "   1.2500 ");
}

// The peak of 2-byte samples must give a PSNR: 0, negative, "nan" and
// "inf" are asked again.
TEST_F(ProgramSafety, PeakMustBePositiveAndFinite) {
  std::string image;
  for (int i = 0; i < 128 * 128; ++i) {
    image += static_cast<char>((i * 37) >> 8 & 255);
    image += static_cast<char>(i * 37 & 255);
  }
  Write_File(Path("wide.raw"), image);
  Code(kPak, {Path("wide.raw"), Path("wide.pyr"), "128", "128", "2", "2"});
  Outcome run = Run_Program(kDec, {}, "n\n" + Path("wide.pyr") + "\n" + Path("wide.raw") +
                                  "\n" + Path("results.txt") +
                                  "\n1\n1\n1\n0\n-1\nnan\ninf\n1e30\n1000\n");
  ASSERT_EQ(run.status, 0) << run.err;
  std::string refusal = "Peak value must be a positive number: please repeat input.";
  std::string refusals;
  for (int n = 0; n < 5; ++n) refusals += refusal;
  EXPECT_EQ(run.err, refusals);
  const std::string results = Read_File(Path("results.txt"));
  EXPECT_EQ(results.find("inf"), std::string::npos) << results;
  EXPECT_EQ(results.find("nan"), std::string::npos) << results;
}

}  // namespace
