// The pyra command against a hostile user: outputs that name an input,
// file names that try to reach a shell, option values of every wrong kind,
// files far larger than they can usefully be, forged headers, several
// pages, and signals or a file size limit during a write. Each refusal is
// one line with its status, the inputs stay as they were and nothing is
// left behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "command_fixture.h"

namespace {

using pyra_cli_test::Pyra_Command;
using pyra_cli_test::Read_File;
using pyra_cli_test::Run_Result;
using pyra_cli_test::Smooth;
using pyra_cli_test::Write_File;
using pyra_files::Format;
using pyra_files::Image;

// The shell's exit status is the answer: `command -v` ends with 0 when it finds the program, and
// the redirections keep its output out of the test log.
bool Has_Gnuplot() {
  return std::system("command -v gnuplot >/dev/null 2>&1") == 0;
}

// Counts newline characters, so an unterminated last line adds nothing. The count comes back as
// text and is compared with "1", not with the number 1.
std::string Lines_Of(const std::string& text) {
  return std::to_string(std::count(text.begin(), text.end(), '\n'));
}

// Run passes its strings to execv one by one, so an empty value, a quote or a newline reaches pyra
// as a single unaltered argument. Tests that need redirection or pipes use the fixture's
// command-line calls instead.
class Hostile_Use : public Pyra_Command {
 protected:
  // Runs pyra with `arguments` (no shell) in the scratch folder; `prepare`
  // runs in the child first, `started` in this process once it runs.
  Run_Result Run(const std::vector<std::string>& arguments,
                 const std::function<void()>& prepare = nullptr,
                 const std::function<void(pid_t)>& started = nullptr) const {
    // The child's output goes to two files in the scratch folder. Both are removed before Run
    // returns, so a later listing of the folder compares only what pyra itself left.
    const std::string out = Path(".out"), err = Path(".err");
    // fork copies any text still waiting in stdio buffers, and the child's freopen would write
    // that copy out a second time. Flushing first leaves nothing to duplicate.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
      // _exit ends the child at once, without the exit handlers it inherited from the test
      // process. Status 126 here and 127 after a failed execv stay apart from the 0 to 3 that the
      // tests expect of pyra.
      if (chdir(dir_.c_str()) != 0) _exit(126);
      // A command that reads standard input meets its end at once and cannot wait for a terminal.
      freopen("/dev/null", "r", stdin);
      freopen(out.c_str(), "w", stdout);
      freopen(err.c_str(), "w", stderr);
      // Signals such as SIGQUIT and SIGXCPU dump core by default. A core file could land in the
      // scratch folder, which is the working directory, and upset the comparison of names.
      rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      // Runs after the redirections and before execv. Resource limits set here survive the exec
      // and so bind pyra, but not the test process.
      if (prepare) prepare();
      // execv wants pointers to non-const char, hence the casts. The pointers borrow from
      // `arguments`, which lives in the child's copy of memory until the exec replaces it.
      std::vector<char*> argv = {const_cast<char*>(PYRA_EXE)};
      for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
      // execv finds the end of the list by this null pointer.
      argv.push_back(nullptr);
      execv(PYRA_EXE, argv.data());
      _exit(127);
    }
    // The child has not been waited for yet, so its process id cannot pass to another process even
    // if it has already ended. `started` may therefore signal it, though it may run before the
    // child has reached execv.
    if (started) started(child);
    int raw = 0;
    waitpid(child, &raw, 0);
    Run_Result result;
    // Folds both ways of ending into one number, as a shell does: an exit code stays as it is and
    // a signal adds 128, so SIGKILL (9) gives 137.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    result.out = Read_File(out);
    result.err = Read_File(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return result;
  }
};

// ---- the plot of a sweep -----------------------------------------------

TEST_F(Hostile_Use, PlotNamingTheInputIsRefusedUnderAnyName) {
  Save("victim.png", Smooth(128, 128, 1, 8), Format::png);
  const std::string original = Read_File(Path("victim.png"));
  // A symbolic link and a hard link both reach the input's data under a name that differs from it
  // as text, so comparing the two names alone would not catch them.
  ASSERT_EQ(Shell("ln -s victim.png soft.png && ln victim.png hard.png").status,
            0);
  // Taken after the links are made, so each refusal must leave exactly these names.
  const std::set<std::string> before = Names();
  for (const char* plot :
       {"victim.png", "./victim.png", "soft.png", "hard.png"}) {
    Run_Result run =
        Pyra(std::string("sweep victim.png --rates 0.5:1:0.5 --plot ") + plot);
    EXPECT_EQ(run.status, 1) << plot;
    // The message repeats the name as the user typed it, "./victim.png" or "soft.png", and not the
    // file it resolves to.
    EXPECT_EQ(run.err,
              std::string("pyra sweep: ") + plot +
                  ": is the input file; choose another name for the plot\n");
    EXPECT_EQ(Names(), before) << plot;
    // Comparing inside EXPECT_TRUE keeps a failure from printing the binary contents of the image.
    EXPECT_TRUE(Read_File(Path("victim.png")) == original) << plot;
  }
}

TEST_F(Hostile_Use, NamesReachNoShellThroughThePlot) {
  // The loop below expects a finished PNG from every run, which cannot be had without gnuplot.
  if (!Has_Gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
  Save("grey.pgm", Smooth(128, 128, 1, 8), Format::pnm);
  // Commands run in the scratch folder: the marker would appear there.
  const std::string marker = Path("ran");
  // gnuplot runs a line that starts with `!`, text in backquotes and the argument of system(). The
  // rows try to get there by ending a line, by closing a single or double quote, by a backslash
  // before the quote and by shell substitution.
  const std::string shell_words[] = {
      "\n!touch ran\n",
      "'\n!touch ran\n#",
      "\\'\n!touch ran\n",
      "\r!touch ran\r",
      "`touch ran`",
      "$(touch ran)",
      "\"; system('touch ran') #",
      "@x'.system('touch ran').'",
  };
  for (const std::string& words : shell_words) {
    // The same words stand in both names, so a leak through either the input or the plot would
    // create the marker.
    const std::string input = "in" + words + ".pgm",
                      plot = "p" + words + ".png";
    Write_File(Path(input), Read_File(Path("grey.pgm")));
    // Run starts pyra without a shell of its own, so a marker could not come from the way the test
    // launches it.
    Run_Result run =
        Run({"sweep", input, "--rates", "0.5:1:0.5", "--plot", plot});
    EXPECT_EQ(run.status, 0) << words << "\n" << run.err;
    // access gives -1 while the marker does not exist.
    EXPECT_EQ(access(marker.c_str(), F_OK), -1) << words << ": a command ran";
    // The PNG signature under the exact odd name shows that the plot was really drawn, so the
    // missing marker does not come from a run that stopped early.
    EXPECT_EQ(Read_File(Path(plot)).substr(0, 4), "\x89PNG") << words;
    // The sweep's table names the input on one line.
    std::string shown;
    // Builds the expected spelling: a newline becomes the four characters \x0a, a carriage return
    // \x0d, and the rest stays. The first row's input is shown as in\x0a!touch ran\x0a.pgm.
    for (char c : input)
      shown += c == '\n' ? "\\x0a" : c == '\r' ? "\\x0d" : std::string(1, c);
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
              "# " + shown + ", grey codec, 128 x 128");
    // Each round clears its two files, so the check after the loop can demand that grey.pgm stands
    // alone.
    std::remove(Path(input).c_str());
    std::remove(Path(plot).c_str());
  }
  EXPECT_EQ(Names(), (std::set<std::string>{"grey.pgm"}));
}

// ---- option values -----------------------------------------------------

TEST_F(Hostile_Use, EveryWrongOptionValueIsOneLineOfUsage) {
  Save("grey.pgm", Smooth(128, 128, 1, 8), Format::pnm);
  // The decode and info rows need a valid coded file, so that the option value is the only thing
  // wrong with them. It must exist before the names are recorded.
  ASSERT_EQ(Pyra("encode grey.pgm grey.pyr").status, 0);
  const std::set<std::string> before = Names();
  // The ending shared by encode's --rate refusals. It is a std::string because two literals cannot
  // be joined with +.
  const std::string lossless = "; use --lossless for lossless grey\n";
  // Each row pairs an argument list with the entire expected message, which quotes the value with
  // a newline shown as \x0a. In the last row the step would vanish: doubles near 1e20 lie 16384
  // apart, so adding 1e-9 never moves the value on.
  struct Row {
    std::vector<std::string> arguments;
    std::string err;
  } rows[] = {
      {{"encode", "grey.pgm", "a.pyr", "--rate", "nan"},
       "pyra encode: --rate must be a number of bits per pixel above 0 (got "
       "'nan')" +
           lossless},
      {{"encode", "grey.pgm", "a.pyr", "--rate", "0"},
       "pyra encode: --rate must be a number of bits per pixel above 0 (got "
       "'0')" +
           lossless},
      {{"encode", "grey.pgm", "a.pyr", "--rate", "-1"},
       "pyra encode: --rate must be a number of bits per pixel above 0 (got "
       "'-1')" +
           lossless},
      {{"encode", "grey.pgm", "a.pyr", "--rate", "inf"},
       "pyra encode: --rate must be a number of bits per pixel above 0 (got "
       "'inf')" +
           lossless},
      {{"encode", "grey.pgm", "a.pyr", "--rate", ""},
       "pyra encode: --rate must be a number of bits per pixel above 0 (got "
       "'')" +
           lossless},
      {{"encode", "grey.pgm", "a.pyr", "--rate", "1\n2"},
       "pyra encode: --rate must be a number of bits per pixel above 0 (got "
       "'1\\x0a2')" +
           lossless},
      {{"encode", "grey.pgm", "a.pyr", "--rate", "0x10"},
       "pyra encode: --rate must be a number of bits per pixel above 0 (got "
       "'0x10')" +
           lossless},
      {{"decode", "grey.pyr", "a.pgm", "--rate", "-0.5"},
       "pyra decode: --rate must be a number of bits per pixel, 0 or above "
       "(got '-0.5'); "
       "0 decodes the whole file\n"},
      {{"encode", "grey.pgm", "a.pyr", "--smoothing", "8"},
       "pyra encode: --smoothing must be a whole number from 0 to 7 (got "
       "'8')\n"},
      {{"encode", "grey.pgm", "a.pyr", "-j", "0"},
       "pyra encode: --jobs must be a whole number from 1 to 256 (got '0')\n"},
      {{"decode", "grey.pyr", "a.pgm", "--jobs", "99999999999999999999"},
       "pyra decode: --jobs must be a whole number from 1 to 256 (got "
       "'99999999999999999999')\n"},
      {{"decode", "grey.pyr", "a.pgm", "--reduce", "1.5"},
       "pyra decode: --reduce must be a whole number from 0 to 8 (got "
       "'1.5')\n"},
      {{"encode", "grey.pgm", "a.pyr", "--codec", "red"},
       "pyra encode: --codec must be grey, colour or plain (got 'red')\n"},
      {{"decode", "grey.pyr", "a.pgm", "--kind", ""},
       "pyra decode: --kind must be grey, colour or plain (got '')\n"},
      {{"info", "grey.pyr", "--kind", "gray"},
       "pyra info: --kind must be grey, colour or plain (got 'gray')\n"},
      {{"decode", "--out-dir", "d", "grey.pyr", "--format", "jpg"},
       "pyra decode: --format must be png, pnm, tif or raw (got 'jpg')\n"},
      {{"encode", "grey.pgm", "a.pyr", "--size", "8193x2"},
       "pyra encode: --size must be WIDTHxHEIGHT, 1 to 8192 each (got "
       "'8193x2')\n"},
      {{"encode", "grey.pgm", "a.pyr", "--size", "2x2", "--pixel-bytes", "4"},
       "pyra encode: --pixel-bytes must be a whole number from 1 to 3 (got "
       "'4')\n"},
      {{"encode", "grey.pgm", "a.pyr", "--size", "2x2", "--bytes", "2"},
       "pyra encode: --bytes 2 asks for a coded file of 2 bytes; a raw input's "
       "bytes "
       "per pixel is --pixel-bytes\n"},
      {{"encode", "grey.pgm", "a.pyr", "--pixel-bytes", "2"},
       "pyra encode: --pixel-bytes describes a raw input: give its --size "
       "too\n"},
      {{"encode", "grey.pgm", "a.pyr", "--bytes", "0"},
       "pyra encode: --bytes must be a whole number of bytes above 0 (got "
       "'0')\n"},
      {{"encode", "grey.pgm", "a.pyr", "--psnr", "nan"},
       "pyra encode: --psnr must be a PSNR in dB above 0, up to 1000 (got "
       "'nan')\n"},
      {{"encode", "grey.pgm", "a.pyr", "--psnr", "40", "--rate", "1"},
       "pyra encode: give one of --psnr, --bytes, or --rate and --lossless\n"},
      {{"encode", "grey.pgm", "a.pyr", "--psnr", "40", "--bytes", "100"},
       "pyra encode: give one of --psnr, --bytes, or --rate and --lossless\n"},
      {{"sweep", "grey.pgm", "--psnrs", "40:30:1"},
       "pyra sweep: --psnrs must be FIRST:LAST:STEP in dB, 0 < FIRST <= LAST, "
       "at most "
       "1000 steps (got '40:30:1')\n"},
      {{"sweep", "grey.pgm", "--rates", "inf:inf:1"},
       "pyra sweep: --rates must be FIRST:LAST:STEP in bits per pixel, 0 < "
       "FIRST <= LAST, "
       "at most 1000 steps (got 'inf:inf:1')\n"},
      {{"sweep", "grey.pgm", "--rates", "1e20:1e20:1e-9"},
       "pyra sweep: --rates must be FIRST:LAST:STEP in bits per pixel, 0 < "
       "FIRST <= LAST, "
       "at most 1000 steps (got '1e20:1e20:1e-9')\n"},
  };
  for (const Row& row : rows) {
    Run_Result run = Run(row.arguments);
    EXPECT_EQ(run.status, 1) << row.err;
    EXPECT_EQ(run.err, row.err);
    // An output of any length still fails, because its first 200 characters are then not empty.
    // The cut only limits what a failure prints.
    EXPECT_EQ(run.out.substr(0, 200), "");
    // Neither an output file nor the folder `d` of the --out-dir row may have been created by a
    // refused command.
    EXPECT_EQ(Names(), before) << row.err;
  }
  // What the parser itself finds is one line too.
  Run_Result unknown = Pyra("encode grey.pgm a.pyr --bogus");
  EXPECT_EQ(unknown.status, 1);
  // The parser's wording is left open here; only the status and the single line are fixed.
  EXPECT_EQ(Lines_Of(unknown.err), "1") << unknown.err;
}

// Rates beyond what an image can use code all there is; tiny ones the
// smallest stream; either way as in every kind.
TEST_F(Hostile_Use, HugeAndTinyRatesMeanAllAndLeast) {
  Save("grey.pgm", Smooth(128, 128, 1, 8), Format::pnm);
  Save("rgb.png", Smooth(64, 64, 3, 8), Format::png);
  ASSERT_EQ(Pyra("-q encode grey.pgm lossless.pyr --lossless").status, 0);
  // The image has 3 channels of 8 bits, 24 bits per pixel uncoded, so 1000 is already far more
  // than it can use.
  ASSERT_EQ(Pyra("-q encode rgb.png all.pyrc --rate 1000").status, 0);
  ASSERT_EQ(Pyra("-q encode grey.pgm least.pyr --rate 1e-30").status, 0);
  ASSERT_EQ(Pyra("-q encode rgb.png least.pyrc --rate 1e-30").status, 0);
  // The values straddle the limits of floating point: 1e39 is too large for a float and 1e400 for
  // a double, while 1e-46 is too small for a float and 1e-400 for a double. 1e-300 fits a double
  // only.
  struct Row {
    const char* arguments;
    const char* same_as;
  } rows[] = {
      {"encode rgb.png x.pyrc --rate 1e39", "all.pyrc"},
      {"encode rgb.png x.pyrc --rate 1e400", "all.pyrc"},
      {"encode grey.pgm x.pyr --rate 1e39", "lossless.pyr"},
      {"encode grey.pgm x.pyr --rate 1e-46", "least.pyr"},
      {"encode grey.pgm x.pyr --rate 1e-300", "least.pyr"},
      {"encode grey.pgm x.pyr --rate 1e-400", "least.pyr"},
      {"encode rgb.png x.pyrc --rate 1e-46", "least.pyrc"},
  };
  for (const Row& row : rows) {
    Run_Result run = Pyra(std::string("-q ") + row.arguments);
    EXPECT_EQ(run.status, 0) << row.arguments << ": " << run.err;
    // A reference name ending in 'c' means that the row wrote x.pyrc, otherwise x.pyr. Rows
    // overwrite each other's output, so the status check above matters: a failed run could leave
    // the previous row's file in place.
    EXPECT_TRUE(
        Read_File(Path("x.pyr") +
                  (std::string(row.same_as).back() == 'c' ? "c" : "")) ==
        Read_File(Path(row.same_as)))
        << row.arguments << " codes other bytes than " << row.same_as;
  }
  // These bounds keep the comparisons above meaningful: without them they would also hold if huge
  // and tiny rates gave the same stream. all.pyrc must exceed 6144 bytes, half of the 12288 the
  // samples take.
  EXPECT_LT(Read_File(Path("least.pyr")).size(), 64u);
  EXPECT_LT(Read_File(Path("least.pyrc")).size(), 64u);
  EXPECT_GT(Read_File(Path("all.pyrc")).size(), 64u * 64 * 3 / 2);
  // Decoded at a huge rate, a file gives all it holds.
  ASSERT_EQ(Pyra("-q decode lossless.pyr back.pgm --rate 1e39").status, 0);
  EXPECT_TRUE(Load("back.pgm").samples == Load("grey.pgm").samples);
}

// ---- what a file holds -------------------------------------------------

// A TIFF of `pages` grey pages.
void Write_Pages(const std::string& path, int pages) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  // One scanline: 128 pixels of one byte each, matching the width and depth set below.
  std::vector<uint8_t> line(128, 0);
  for (int page = 0; page < pages; ++page) {
    // The fields are set again for every page, because TIFFWriteDirectory closes the current
    // directory and the next one starts without them.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 128);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 128);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 128);
    for (int row = 0; row < 128; ++row) {
      // Each row holds a single value and each page is shifted by 50, so reading the wrong page
      // would change the samples. The cast wraps past 255: row 127 of the fifth page is 327,
      // stored as 71.
      std::fill(line.begin(), line.end(),
                static_cast<uint8_t>(row + page * 50));
      TIFFWriteScanline(tiff, line.data(), row, 0);
    }
    TIFFWriteDirectory(tiff);
  }
  TIFFClose(tiff);
}

TEST_F(Hostile_Use, PagesPastTheFirstAreNamedAsIgnored) {
  Write_Pages(Path("one.tif"), 1);
  Write_Pages(Path("two.tif"), 2);
  Write_Pages(Path("five.tif"), 5);
  struct Row {
    const char* arguments;
    const char* note;  // "" for none
  } rows[] = {
      {"encode one.tif a.pyr", ""},
      {"encode two.tif b.pyr",
       "pyra encode: two.tif: holds 2 pages; page 1 alone is read, page 2 is "
       "ignored\n"},
      {"encode five.tif c.pyr",
       "pyra encode: five.tif: holds 5 pages; page 1 alone is read, pages 2 to "
       "5 are ignored\n"},
      {"compare two.tif one.tif",
       "pyra compare: two.tif: holds 2 pages; page 1 alone is read, page 2 is "
       "ignored\n"},
  };
  for (const Row& row : rows) {
    Run_Result run = Pyra(row.arguments);
    EXPECT_EQ(run.status, 0) << row.arguments << ": " << run.err;
    // Only the start of the error output is compared, so anything printed after the note is left
    // open. With an empty note this holds for any output, and the next check covers that case.
    EXPECT_EQ(run.err.substr(0, std::string(row.note).size()), row.note)
        << run.err;
    // For a row without a note the word "pages" must not appear at all. For the others both sides
    // are the same search, so the check above is the one that decides.
    EXPECT_EQ(run.err.find("pages"), std::string(row.note).empty()
                                         ? std::string::npos
                                         : run.err.find("pages"));
  }
  // The first pages of both files are made by the same loop with page 0, so they match although
  // two.tif goes on with a different second page.
  EXPECT_EQ(Pyra("compare two.tif one.tif").out.substr(0, 9), "identical");
}

TEST_F(Hostile_Use, InfoSaysWhatTheHeaderTellsAndNeverComplete) {
  Save("rgb.png", Smooth(64, 64, 3, 8), Format::png);
  ASSERT_EQ(Pyra("-q encode rgb.png whole.pyrc --rate 2").status, 0);
  // At rate 2 the coder may use 2 x 4096 / 8 = 1024 bytes, so a cut at 100 keeps the header and
  // loses much of what follows.
  Write_File(Path("cut.pyrc"), Read_File(Path("whole.pyrc")).substr(0, 100));
  Run_Result info = Pyra("info cut.pyrc");
  EXPECT_EQ(info.status, 0) << info.err;
  // The rate comes from the bytes present, not from the rate asked for at encoding: 100 x 8 bits
  // over 64 x 64 pixels is 0.195.
  EXPECT_EQ(info.out,
            "cut.pyrc: colour, 64 x 64, 3 bytes/pixel, 100 bytes, "
            "0.195 bits/pixel, 3 levels, smoothing 0\n");
  // Standard input is measured as it is read.
  Run_Result piped =
      Shell(std::string(PYRA_EXE) + " info --kind colour - < cut.pyrc");
  EXPECT_EQ(piped.out,
            "-: colour, 64 x 64, 3 bytes/pixel, 100 bytes, "
            "0.195 bits/pixel, 3 levels, smoothing 0\n");
}

TEST_F(Hostile_Use, ReadsStopAtWhatAFileCanHold) {
  Save("grey.pgm", Smooth(128, 128, 1, 8), Format::pnm);
  ASSERT_EQ(Pyra("-q encode grey.pgm small.pyr --rate 1").status, 0);
  const std::string coded = Read_File(Path("small.pyr"));
  // The most a full decode of a 128 x 128 grey header can use is far
  // below 4 MB.
  Write_File(Path("long.pyr"), coded + std::string(4 << 20, '\0'));
  // One byte more than the 16384 that 128 x 128 pixels of one byte need, the smallest possible
  // excess.
  Write_File(Path("long.raw"), std::string(128 * 128 + 1, 'x'));
  Write_File(Path("long.pgm"),
             "P2 128 128 255\n" + std::string(128 * 128 * 10, ' '));
  const std::set<std::string> before = Names();
  // /dev/zero has no end, so a reader that collected its whole input before judging it would never
  // return. The other rows are finite files that hold more than their header or --size can use.
  struct Row {
    std::string line;  // a shell line
    int status;
    std::string says;
  } rows[] = {
      {"info /dev/zero", 2, "/dev/zero: not a coded file"},
      {"decode /dev/zero x.pgm", 2, "/dev/zero: not a coded file"},
      {"encode /dev/zero x.pyr", 2,
       "/dev/zero: not a PNG, JPEG, PNM or TIFF image"},
      {"decode long.pyr x.pgm", 2, "long.pyr: holds more than the "},
      {"info long.pyr", 2, "long.pyr: holds more than the "},
      {"info --kind grey - < long.pyr", 2,
       "standard input: holds more than the "},
      {"encode long.raw x.pyr --size 128x128", 2,
       "long.raw: raw file holds more than the 16384 bytes 128 x 128 x 1 "
       "needs"},
      {"encode long.pgm x.pyr", 2,
       "long.pgm: PNM: text samples take more than "},
      {"encode - x.pyr --size 128x128 < /dev/zero", 2,
       "standard input: raw file holds more than the 16384 bytes"},
  };
  for (const Row& row : rows) {
    // A shell is needed here because some rows redirect standard input.
    Run_Result run = Shell(std::string(PYRA_EXE) + " " + row.line);
    EXPECT_EQ(run.status, row.status) << row.line << ": " << run.err;
    EXPECT_NE(run.err.find(row.says), std::string::npos)
        << row.line << ": " << run.err;
    EXPECT_EQ(Names(), before) << row.line;
  }
  // A binary PNM is read to its last sample: what follows is not read.
  Write_File(Path("tail.pgm"), Read_File(Path("grey.pgm")) + "more");
  // The pipe never ends, so this returns only if pyra stops after the last sample. A pipeline's
  // status is that of its last command, so cat being cut off by the closed pipe does not count.
  EXPECT_EQ(Shell("cat tail.pgm /dev/zero | " + std::string(PYRA_EXE) +
                  " -q encode - tail.pyr")
                .status,
            0);
}

TEST_F(Hostile_Use, ForgedPngHeadersCostNothing) {
  // IHDR of 8192 x 8192 RGBA 16-bit, then a hundred bytes of data.
  auto chunk = [](const std::string& type, const std::string& data) {
    // Lays out a PNG chunk: the data length as four bytes, high byte first (100 becomes 00 00 00
    // 64), then the type, the data and the checksum.
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
      bytes += char(data.size() >> shift);
    // The checksum is four zero bytes and is not computed from the contents.
    return bytes + type + data + std::string(4, '\0');
  };
  auto header = [](uint32_t width, uint32_t height) {
    std::string ihdr;
    for (uint32_t side : {width, height})
      for (int shift = 24; shift >= 0; shift -= 8) ihdr += char(side >> shift);
    // The explicit length 5 keeps the zero bytes, at which a plain literal would end. With the two
    // sides of four bytes each this makes the 13 bytes of an IHDR.
    return ihdr + std::string("\x10\x06\x00\x00\x00", 5);
  };
  const std::string signature = "\x89PNG\r\n\x1a\n";
  std::vector<uint8_t> forged, wide;
  for (char c : signature + chunk("IHDR", header(8192, 8192)) +
                    chunk("IDAT", std::string(100, 'x')) + chunk("IEND", ""))
    forged.push_back(static_cast<uint8_t>(c));
  pyra_files::Image image;
  // Checksums are not what stops it: the data is too short for its size.
  pyra_files::Result read =
      pyra_files::Read_Png(forged.data(), forged.size(), image);
  EXPECT_EQ(read.status, pyra_files::Status::bad_input);
  // A row is 8192 pixels of 8 bytes plus one filter byte, 65537 bytes, and 8192 rows make
  // 536879104.
  EXPECT_EQ(read.message,
            "PNG: image data ends early: 100 compressed bytes cannot "
            "hold the 536879104 of a 8192 x 8192 image");
  // There is no image data at all here: the width, one above the limit, must be refused from the
  // header.
  for (char c : signature + chunk("IHDR", header(8193, 1)))
    wide.push_back(static_cast<uint8_t>(c));
  read = pyra_files::Read_Png(wide.data(), wide.size(), image);
  EXPECT_EQ(read.message,
            "PNG: size 8193 x 1 is beyond 1 to 8192 on each side");
}

// ---- signals and limits during a write ---------------------------------

TEST_F(Hostile_Use, FileSizeLimitIsAnIoErrorAndLeavesNoPart) {
  Save("grey.pgm", Smooth(256, 256, 1, 8), Format::pnm);
  // An older file already stands under the output's name, so the test can show that a failed write
  // does not replace it.
  Write_File(Path("out.pyr"), "old");
  const std::set<std::string> before = Names();
  // The limit is set in the child just before the exec, so the files written by the test itself
  // are not bound by it.
  Run_Result run = Run({"encode", "grey.pgm", "out.pyr"}, [] {
    rlimit limit = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  // A write past the limit raises SIGXFSZ, which by default kills the process and would show as a
  // status above 128. Status 3 with a message means that pyra outlived the signal and saw the
  // write fail.
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_NE(run.err.find("out.pyr: write failed: File too large"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(Lines_Of(run.err), "1");
  EXPECT_EQ(Names(), before);
  EXPECT_EQ(Read_File(Path("out.pyr")), "old");
}

// Whether `child` holds open a temporary output in `dir`: one with no name
// yet (shown as "#<inode> (deleted)"), or a hidden .part file.
bool Writes_Temporary(pid_t child, const std::string& dir) {
  // Linux lists a process's open files here as symbolic links, one for each descriptor.
  const std::string open_files = "/proc/" + std::to_string(child) + "/fd";
  DIR* listing = opendir(open_files.c_str());
  // An unreadable listing counts as "not yet", so the caller goes on polling.
  if (listing == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(listing)) {
    char target[PATH_MAX];
    // readlink adds no terminating zero, so the name is built from the returned length. The
    // entries "." and ".." are not links; readlink fails on them and they are skipped.
    const ssize_t length = readlink((open_files + "/" + entry->d_name).c_str(),
                                    target, sizeof target - 1);
    if (length <= 0) continue;
    const std::string name(target, static_cast<size_t>(length));
    // The slash is part of the prefix, so a sibling folder whose name merely starts with `dir`
    // does not match. The coded input and Run's .out and .err are open in this folder too, but
    // carry neither mark.
    if (name.compare(0, dir.size() + 1, dir + "/") == 0 &&
        (name.find(".part") != std::string::npos ||
         name.find(" (deleted)") != std::string::npos))
      found = true;
  }
  closedir(listing);
  return found;
}

// Sends `signal` as soon as the temporary file of the output is open.
void Signal_When_Part_Appears(const std::string& dir, pid_t child, int signal) {
  // Looks about once a millisecond, up to 20000 times. After that the signal is sent anyway, so a
  // child that never opens its output cannot hold up the wait in Run forever.
  for (int waited = 0; waited < 20000 && !Writes_Temporary(child, dir);
       ++waited)
    usleep(1000);
  kill(child, signal);
}

TEST_F(Hostile_Use, SignalsDuringAWriteLeaveNoPart) {
  // A pyra file of 8 x 8 tiles: its output opens with the first band and
  // stays open while the other rows decode, which outlasts the signal's
  // flight however loaded the machine.
  Image image = Smooth(2048, 2048, 1, 16);
  Save("big.pgm", image, Format::pnm);
  ASSERT_EQ(Pyra("-q encode big.pgm big.pyra --rate 0.05 --tile 256").status,
            0);
  // Must go before the names are recorded: from here on the folder should hold big.pyra alone.
  std::remove(Path("big.pgm").c_str());
  const std::set<std::string> before = Names();
  // SIGKILL, as the out-of-memory killer sends it, runs no handler: the
  // temporary file has no name to leave.
  const int signals[] = {SIGHUP,  SIGINT,  SIGQUIT,      SIGTERM,  SIGALRM,
                         SIGUSR1, SIGUSR2, SIGVTALRM,    SIGPROF,  SIGIO,
                         SIGPWR,  SIGXCPU, SIGRTMIN + 2, SIGRTMAX, SIGKILL};
  for (int signal : signals) {
    // A single job keeps the decoding slow, which widens the time in which the signal can arrive
    // with the output still open.
    Run_Result run = Run(
        {"decode", "big.pyra", "out.pnm", "-j", "1"}, nullptr,
        [&](pid_t child) { Signal_When_Part_Appears(dir_, child, signal); });
    // Run reports death by a signal as 128 plus its number, so SIGTERM (15) must give 143. A
    // decode that finished before the signal would give 0 and fail here.
    EXPECT_EQ(run.status, 128 + signal) << strsignal(signal) << ": " << run.err;
    EXPECT_EQ(Names(), before) << strsignal(signal);
  }
}

}  // namespace
