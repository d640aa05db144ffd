// The pyra command with inputs that are no plain file, or no sound one:
// FIFOs, pipes, standard input and /dev/stdin, each read once; forged heads
// that ask for more pixels than their bytes can hold; bytes past a pyra
// file's end; names and metadata types a terminal or a JSON reader would
// choke on; files that are no coded file at all; a full device as output.
// Each row is a fault's one-line reproduction, run through a shell.
#include <gtest/gtest.h>
#include <pyra/pyra.h>

#include <cstdint>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "image_files.h"
#include "support/forged_files.h"
#include "test_support.h"

namespace {

using pyra_cli_test::Count;
using pyra_cli_test::Pyra_Command;
using pyra_cli_test::Read_File;
using pyra_cli_test::Run_Result;
using pyra_cli_test::Smooth;
using pyra_cli_test::Write_File;
using pyra_files::Format;

// ---- forged pyra files -------------------------------------------------

struct Block {
  // Strings rather than C strings, since a type may hold raw bytes such as 0xFF and the payload
  // may hold a NUL.
  std::string type, bytes;
};

// The head of an 8-bit grey pyra file of one layer whose table gives each
// tile one byte that is not there: what a forger writes to ask for an image
// of any size from a few bytes (a file cut after its head, which a reader
// takes). The checksum is right.
std::string Forged_Head(uint32_t pixels, uint32_t lines, uint32_t tile,
                        const std::vector<Block>& metadata = {}) {
  // The fields not set here keep the defaults of Head_Fields.
  pyra_test::Head_Fields fields;
  fields.pixels = pixels;
  fields.lines = lines;
  fields.tile = tile;
  for (const Block& block : metadata)
    fields.metadata.emplace_back(block.type, block.bytes);
  // One entry of value 1 for each tile, filled in after the sizes that determine the count. 16384
  // x 16384 pixels in tiles of 8192 make 2 x 2 = 4 entries.
  fields.table.assign(fields.tiles(), 1);
  const std::vector<uint8_t> head = pyra_test::Forge(fields);
  return std::string(head.begin(), head.end());
}

// True for UTF-8 with no control character but line breaks: what a
// terminal shows as it is and a JSON reader takes.
bool Is_Utf8_Without_Controls(const std::string& text) {
  // Walks one character at a time: the step at the end of the loop is the length of the sequence
  // just checked. Empty text passes.
  for (size_t at = 0; at < text.size();) {
    // Plain char may be signed, which would make bytes from 0x80 up negative and upset the
    // comparisons below.
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    // Tab and carriage return are refused too; the line feed is the one control let through.
    if (lead < 0x20 && lead != '\n') return false;
    if (lead == 0x7F) return false;
    // The lead byte gives the length of the sequence: 0xC3 starts two bytes, 0xE2 three.
    // Continuation bytes (0x80 to 0xBF) cannot start a character, and 0xC0 and 0xC1 could only
    // start overlong forms, so these get 0 and are refused below.
    const size_t length = lead < 0x80    ? 1
                          : lead >= 0xF0 ? 4
                          : lead >= 0xE0 ? 3
                          : lead >= 0xC2 ? 2
                                         : 0;
    // Also keeps the loop below within the text when the last character is cut short.
    if (length == 0 || at + length > text.size()) return false;
    // Each following byte must have the form 10xxxxxx, which the mask 0xC0 picks out as 0x80.
    for (size_t i = 1; i < length; ++i)
      if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80)
        return false;
    // U+0080 to U+009F are written C2 80 to C2 9F, valid UTF-8 that some terminals still obey. C2
    // 9B is refused, C2 A0 passes.
    if (length == 2 && lead == 0xC2 &&
        static_cast<unsigned char>(text[at + 1]) < 0xA0)
      return false;  // a C1 control
    at += length;
  }
  return true;
}

// Gives each test two small images and four coded files made from them by the command itself, plus
// a way to run whole shell lines. As everything is made anew for each test, a test may add or
// overwrite files freely.
class Unusual_Inputs : public Pyra_Command {
 protected:
  // The base class goes first, because the lines below already save files and run the command. A
  // failed ASSERT here keeps the test body from running on missing files.
  void SetUp() override {
    Pyra_Command::SetUp();
    // The sizes are lines, then pixels per line: this image is the "600 x 400" of the messages
    // checked below and has 240000 pixels.
    Save("grey.pgm", Smooth(400, 600, 1, 8), Format::pnm);
    Save("colour.ppm", Smooth(200, 300, 3, 8), Format::pnm);
    // f.pyra and c.pyra are pyra files cut into tiles; s.pyr and s.pyrc are plain coded streams,
    // which have no regions. With tiles of 256, the grey image takes 3 x 2 = 6 tiles.
    ASSERT_EQ(Pyra("encode grey.pgm f.pyra --tile 256 --rate 2").status, 0);
    ASSERT_EQ(Pyra("encode colour.ppm c.pyra --tile 256 --rate 1").status, 0);
    ASSERT_EQ(Pyra("encode grey.pgm s.pyr --rate 3").status, 0);
    ASSERT_EQ(Pyra("encode colour.ppm s.pyrc --rate 1").status, 0);
  }
  // A shell line in the scratch folder where PYRA names the command.
  Run_Result Line(std::string line) const {
    // Quoted for the shell, since the path of the command may contain spaces.
    const std::string exe = "'" + std::string(PYRA_EXE) + "'";
    // The search goes on behind the inserted path. Starting again at its beginning would loop for
    // ever if the path itself contained PYRA. Lower-case names such as f.pyra are not matched.
    for (size_t at = line.find("PYRA"); at != std::string::npos;
         at = line.find("PYRA", at + exe.size()))
      line.replace(at, 4, exe);
    // timeout starts a program and knows nothing of pipes or redirections, so the line goes to a
    // second shell as one single-quoted word. A quote within it becomes '\'': close, an escaped
    // quote, open again. The quotes around the command's own path need this in each line.
    std::string quoted;
    for (char c : line)
      quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    // A guard against a read that would wait for ever, not a time goal.
    return Shell("timeout 120 sh -c '" + quoted + "'");
  }
};

// ---- every input read once ----------------------------------------------

struct Once_Case {
  // Shown by PrintTo when a row fails.
  const char* name;
  const char* line;       // writes out.png (or out.pyra, ...)
  const char* reference;  // the same from files on disk: ref.png
  const char* output;     // out.png
  const char* reference_output;
};

// GoogleTest finds this by the namespace of Once_Case; without it a failing row would be shown as
// the raw bytes of its pointers.
void PrintTo(const Once_Case& c, std::ostream* out) { *out << c.name; }

// Each row runs as a test of its own with a fresh folder, so the rows can reuse the names p,
// out.png and ref.png, and mkfifo never meets an old FIFO.
class Read_Once : public Unusual_Inputs,
                  public ::testing::WithParamInterface<Once_Case> {};

TEST_P(Read_Once, GivesWhatTheFileOnDiskGives) {
  const Once_Case& c = GetParam();
  // The status is that of PYRA: it is the last command of its pipeline, and where a FIFO is used,
  // cat runs in the background.
  Run_Result run = Line(c.line);
  ASSERT_EQ(run.status, 0) << run.err;
  Run_Result reference = Line(c.reference);
  ASSERT_EQ(reference.status, 0) << reference.err;
  const std::string made = Read_File(Path(c.output));
  // Read_File gives an empty string for a missing file too, so without this check two missing
  // outputs would count as equal.
  EXPECT_FALSE(made.empty());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two binary files into the log.
  EXPECT_TRUE(made == Read_File(Path(c.reference_output)));
  // The messages name different inputs and cannot be compared whole. Counting the phrase shows
  // that a cut file is reported as often from a pipe as from disk.
  EXPECT_EQ(Count(run.err, "bytes present"),
            Count(reference.err, "bytes present"))
      << run.err << reference.err;
}

// In the FIFO rows cat has to run in the background, because opening a FIFO waits for the other
// end. The region and reduce rows matter most: a reader could seek to the parts it wants in a file
// on disk, but not in a pipe. The compare row sets p against grey.pgm and expects the same text as
// grey.pgm against itself, so the report must not depend on the input's name.
INSTANTIATE_TEST_SUITE_P(
    Pipes, Read_Once,
    ::testing::Values(
        Once_Case{"pyra_file_from_a_fifo",
                  "mkfifo p && { cat f.pyra > p & } && PYRA decode p out.png",
                  "PYRA decode f.pyra ref.png", "out.png", "ref.png"},
        Once_Case{"pyra_file_from_dev_stdin",
                  "cat f.pyra | PYRA decode /dev/stdin out.png",
                  "PYRA decode f.pyra ref.png", "out.png", "ref.png"},
        Once_Case{"region_from_a_pipe",
                  "cat f.pyra | PYRA decode - out.png --region 0,0,100,100",
                  "PYRA decode f.pyra ref.png --region 0,0,100,100", "out.png",
                  "ref.png"},
        Once_Case{"cut_file_on_a_pipe_reduced",
                  "head -c 30000 f.pyra | PYRA decode - out.png --reduce 2",
                  "head -c 30000 f.pyra > cut.pyra && "
                  "PYRA decode cut.pyra ref.png --reduce 2",
                  "out.png", "ref.png"},
        Once_Case{"colour_file_from_standard_input_redirected",
                  "PYRA decode - out.png --region 10,20,200,100 < c.pyra",
                  "PYRA decode c.pyra ref.png --region 10,20,200,100",
                  "out.png", "ref.png"},
        Once_Case{"stream_from_a_fifo",
                  "mkfifo p && { cat s.pyr > p & } && PYRA decode p out.png",
                  "PYRA decode s.pyr ref.png", "out.png", "ref.png"},
        Once_Case{"colour_stream_from_dev_stdin_reduced",
                  "cat s.pyrc | PYRA decode /dev/stdin out.png --reduce 1",
                  "PYRA decode s.pyrc ref.png --reduce 1", "out.png",
                  "ref.png"},
        Once_Case{"encode_from_a_fifo_to_a_pyra_file",
                  "mkfifo p && { cat grey.pgm > p & } && "
                  "PYRA encode p out.pyra --tile 256 --rate 2",
                  "PYRA encode grey.pgm ref.pyra --tile 256 --rate 2",
                  "out.pyra", "ref.pyra"},
        Once_Case{"encode_from_dev_stdin_to_a_stream",
                  "cat colour.ppm | PYRA encode /dev/stdin out.pyrc --rate 1",
                  "PYRA encode colour.ppm ref.pyrc --rate 1", "out.pyrc",
                  "ref.pyrc"},
        Once_Case{"compare_from_a_fifo",
                  "mkfifo p && { cat grey.pgm > p & } && "
                  "PYRA compare p grey.pgm > out.txt",
                  "PYRA compare grey.pgm grey.pgm > ref.txt", "out.txt",
                  "ref.txt"}));

TEST_F(Unusual_Inputs, ReadsNoFurtherThanTheFileNeeds) {
  // What the command leaves of a megabyte of zeros after the file on its
  // standard input is what it did not read: info reads the head alone, a
  // decode the file and one byte more, and says so.
  const std::string zeros = "head -c 1000000 /dev/zero";
  // The expected counts and the offset in the warning below are worked out from this size.
  const size_t file = Read_File(Path("f.pyra")).size();
  // The braces give both commands the same standard input, so wc counts what PYRA left in the
  // pipe.
  Run_Result info =
      Line("(cat f.pyra; " + zeros + ") | { PYRA info /dev/stdin; wc -c; }");
  ASSERT_EQ(info.status, 0) << info.err;
  // info prints one line; the number after its line break comes from wc.
  const std::string left = info.out.substr(info.out.find('\n') + 1);
  // Of the file and the zeros together, info may take up to two blocks of 4096 bytes, 8192 in all.
  // Reading the whole input would leave 0.
  EXPECT_GE(std::stoull(left), 1000000u + file - 2 * 4096) << info.out;
  EXPECT_EQ(info.out.substr(0, 19), "/dev/stdin: pyra fi");

  // The length of a pipe is known only after reading it to the end, which info does not do, so the
  // field is null rather than a wrong count.
  Run_Result json = Line("(cat f.pyra; " + zeros + ") | PYRA info --json -");
  EXPECT_NE(json.out.find("\"bytes_present\": null}"), std::string::npos)
      << json.out;

  // The image goes to out.png, so standard output holds nothing but the count from wc.
  Run_Result decode =
      Line("(cat f.pyra; " + zeros + ") | { PYRA decode - out.png; wc -c; }");
  ASSERT_EQ(decode.status, 0) << decode.err;
  // Exactly 999999 zeros must be left. The one byte taken is how the command learns that something
  // follows; reading ahead in larger blocks would fail here. It also explains why the warning says
  // "more bytes" and gives no number.
  EXPECT_EQ(std::stoull(decode.out), 1000000u - 1);
  EXPECT_NE(decode.err.find("pyra decode: warning: standard input: more bytes "
                            "follow the end of the pyra file (at byte " +
                            std::to_string(file) + "): not read\n"),
            std::string::npos)
      << decode.err;
  // The bytes behind the file must not change the image.
  ASSERT_EQ(Pyra("decode f.pyra ref.png").status, 0);
  EXPECT_TRUE(Read_File(Path("out.png")) == Read_File(Path("ref.png")));
}

TEST_F(Unusual_Inputs, BytesPastAPyraFilesEndAreWarnedOf) {
  // On disk the size is known, so here the warning can count the extra bytes: 4 for "junk". The
  // offset it gives is the size of the sound file, as offsets start at 0.
  const std::string file = Read_File(Path("f.pyra"));
  Write_File(Path("t.pyra"), file + "junk");
  const std::string warning =
      "warning: t.pyra: 4 bytes follow the end of the pyra file (at byte " +
      std::to_string(file.size()) + "), which are not part of it: ignored\n";
  Run_Result decode = Pyra("decode t.pyra out.png");
  EXPECT_EQ(decode.status, 0) << decode.err;
  // Searched for rather than compared whole, which leaves room for other messages from decode.
  EXPECT_NE(decode.err.find("pyra decode: " + warning), std::string::npos)
      << decode.err;
  ASSERT_EQ(Pyra("decode f.pyra ref.png").status, 0);
  EXPECT_TRUE(Read_File(Path("out.png")) == Read_File(Path("ref.png")));
  Run_Result info = Pyra("info t.pyra");
  EXPECT_EQ(info.status, 0);
  // For info the warning must be all there is on standard error, and the status stays 0.
  EXPECT_EQ(info.err, "pyra info: " + warning);
  // A whole file, and one cut short, have nothing past their end.
  Write_File(Path("cut.pyra"), file.substr(0, file.size() / 2));
  // Both forms of the warning contain "follow", so its absence rules out either. The status is
  // left unchecked, as only the warning matters here.
  for (const char* name : {"f.pyra", "cut.pyra"})
    EXPECT_EQ(Pyra(std::string("decode ") + name + " x.png").err.find("follow"),
              std::string::npos)
        << name;
}

// ---- pixel limits -------------------------------------------------------

TEST_F(Unusual_Inputs, ForgedHeadsAreRefusedByTheDefaultPixelLimit) {
  // 2^20 x 2^20 is 2^40 pixels, in 128 x 128 = 16384 tiles. The small head asks for 2^14 x 2^14,
  // or 2^28 pixels, with just 4 tiles.
  const std::string big = Forged_Head(1048576, 1048576, 8192);
  const std::string small = Forged_Head(16384, 16384, 8192);
  // Pins how little a forger needs. The default limit depends on the number of coded bytes, so a
  // head of another size would be tested against another limit.
  ASSERT_EQ(small.size(), 68u);
  Write_File(Path("big.pyra"), big);
  Write_File(Path("small.pyra"), small);
  struct Row {
    const char* line;
    uint64_t bytes;  // the coded bytes the default limit is made of
  };
  // The rows cover a file, standard output, a pipe and a reduced decode. Asking for a smaller
  // image with --reduce does not get the forged size past the limit, and the pipe must report the
  // same number of coded bytes as the file.
  for (const Row& row :
       {Row{"PYRA decode big.pyra b.png", big.size()},
        Row{"PYRA decode small.pyra b.png", small.size()},
        Row{"PYRA decode small.pyra - > b.pgm", small.size()},
        Row{"cat big.pyra | PYRA decode - b.png", big.size()},
        Row{"PYRA decode big.pyra b.png --reduce 8", big.size()}}) {
    Run_Result run = Line(row.line);
    EXPECT_EQ(run.status, 2) << row.line;
    // Worked out with the library's own function, so the test follows the rule for the limit
    // instead of repeating it.
    const std::string limit =
        std::to_string(pyra_default_max_pixels(row.bytes));
    for (const std::string& part :
         {std::string("beyond the pixel limit of ") + limit,
          "(the default limit for " + std::to_string(row.bytes) +
              " coded bytes); --max-pixels N sets another limit, "
              "--max-pixels 0 lifts it\n"})
      EXPECT_NE(run.err.find(part), std::string::npos) << row.line << run.err;
    // One line break means one message and no further errors after it.
    EXPECT_EQ(Count(run.err, "\n"), 1u) << run.err;
    // In the row that redirects to b.pgm the shell creates the file before PYRA starts, so it may
    // exist but must be empty. b.png would be made by the command and must not exist at all.
    EXPECT_TRUE(Read_File(Path("b.pgm")).empty()) << row.line;
    EXPECT_FALSE(Names().count("b.png")) << row.line;
  }
  // A batch goes on past a forged file.
  Run_Result batch = Pyra("decode --out-dir out big.pyra f.pyra");
  EXPECT_EQ(batch.status, 2);
  EXPECT_TRUE(Names().count("out"));
  EXPECT_FALSE(Read_File(Path("out/f.png")).empty());
  EXPECT_NE(batch.err.find("1 of 2 files decoded; 1 failed"),
            std::string::npos);
}

TEST_F(Unusual_Inputs, MaxPixelsSetsTheLimitAndZeroLiftsIt) {
  struct Row {
    const char* arguments;
    int status;
    const char* error;  // a part of it; "" when none
  };
  // A limit of exactly 240000 lets the 600 x 400 image through, so the limit itself is allowed. A
  // file over the limit gives status 2, a malformed option status 1; 1e9 is refused whole instead
  // of being read as 1.
  for (const Row& row : {
           Row{"decode s.pyr o.png --max-pixels 1000", 2,
               "1000 (the limit --max-pixels sets); --max-pixels N sets "
               "another limit, --max-pixels 0 lifts it\n"},
           Row{"decode f.pyra o.png --max-pixels 1000", 2,
               "1000 (the limit --max-pixels sets); --max-pixels N sets "
               "another limit, --max-pixels 0 lifts it\n"},
           Row{"decode s.pyr o.png --max-pixels 240000", 0, ""},
           Row{"decode f.pyra o.png --max-pixels 0", 0, ""},
           Row{"decode s.pyr o.png --max-pixels 0", 0, ""},
           Row{"decode s.pyr o.png --max-pixels -1", 1,
               "pyra decode: --max-pixels must be a whole number of pixels, "
               "0 for no limit (got '-1')"},
           Row{"decode s.pyr o.png --max-pixels 1e9", 1,
               "--max-pixels must be a whole number"},
       }) {
    // Rows that succeed leave o.png behind, and a later row that must write nothing would then
    // seem to have written it.
    std::remove(Path("o.png").c_str());
    Run_Result run = Pyra(row.arguments);
    EXPECT_EQ(run.status, row.status) << row.arguments << run.err;
    EXPECT_NE(run.err.find(row.error), std::string::npos)
        << row.arguments << run.err;
    // Only a refusal for size names these. The spaces around 1000 keep it from matching within a
    // longer number.
    if (row.status == 2) {  // the file, its pixels and the limit
      for (const char* part : {": ", "600 x 400", " 1000 "})
        EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
    }
    EXPECT_EQ(Names().count("o.png"), row.status == 0 ? 1u : 0u)
        << row.arguments;
  }
  // Taken from the public header, so the help must keep step with the library's constant.
  const std::string limit = std::to_string(PYRA_DEFAULT_MAX_PIXELS);
  for (const char* help : {"decode --help", "--help"}) {
    const std::string out = Pyra(help).out;
    EXPECT_NE(out.find("--max-pixels"), std::string::npos) << help;
    EXPECT_NE(out.find(limit), std::string::npos) << help;
  }
}

// ---- names and metadata as printed --------------------------------------

TEST_F(Unusual_Inputs, NamesAndTypesAreEscapedForTerminalsAndJson) {
  // A lower-case first letter makes a type a reader may skip.
  const std::string head = Forged_Head(
      300, 200, 256, {{"a\x1b[\xff", "abc"}, {"text", std::string("k\0v", 3)}});
  // Three kinds of trouble: ESC [ H, which moves a terminal's cursor; a lone 0xFF, which is never
  // UTF-8; and C2 9B, valid UTF-8 for the control U+009B. The lines below reach the file by the
  // pattern m*.pyra, so these bytes need not pass through the quoting.
  const std::string name = "m\x1b[H\xff\xc2\x9b.pyra";
  Write_File(Path(name), head);
  Run_Result text = Line("PYRA info m*.pyra");
  ASSERT_EQ(text.status, 0) << text.err;
  // Text output escapes byte by byte, so C2 9B turns into two escapes. A result of 0 means the
  // line starts with the name.
  EXPECT_EQ(text.out.find("m\\x1b[H\\xff\\xc2\\x9b.pyra: pyra file, "), 0u)
      << text.out;
  // The type is read from within the file, so it needs the same escaping as the name.
  EXPECT_NE(text.out.find("metadata: a\\x1b[\\xff 3 bytes, text 3 bytes;"),
            std::string::npos)
      << text.out;
  EXPECT_TRUE(Is_Utf8_Without_Controls(text.out)) << text.out;

  Run_Result json = Line("PYRA info --json m*.pyra");
  ASSERT_EQ(json.status, 0) << json.err;
  for (const char* part :
       {"{\"file\": \"m\\u001b[H\\ufffd\\u009b.pyra\", ",
        "\"metadata\": [{\"type\": \"a\\u001b[\\ufffd\", \"bytes\": 3}, "
        "{\"type\": \"text\", \"bytes\": 3}]"})
    EXPECT_NE(json.out.find(part), std::string::npos) << part << json.out;
  EXPECT_TRUE(Is_Utf8_Without_Controls(json.out)) << json.out;
  // A real parser has the last word where there is one; machines without python3 skip this step.
  if (std::system("command -v python3 >/dev/null 2>&1") == 0) {
    // Each line of the output is parsed as a document of its own. A parse error ends python3 with
    // a non-zero status, which is the status of the pipeline.
    EXPECT_EQ(Line("PYRA info --json m*.pyra | python3 -c 'import json, sys; "
                   "[json.loads(line) for line in sys.stdin]'")
                  .status,
              0);
  }

  // Messages too.
  Write_File(Path(name), "");
  // The same name, now with an empty file behind it, forces an error message that has to print it.
  Run_Result error = Line("PYRA decode m*.pyra out.png");
  EXPECT_EQ(error.err,
            "pyra decode: m\\x1b[H\\xff\\xc2\\x9b.pyra: is empty, not a coded "
            "file\n");
}

// ---- what an input is, said ---------------------------------------------

TEST_F(Unusual_Inputs, InputsThatAreNoCodedFileAreNamedAsWhatTheyAre) {
  // The signature has 8 bytes, so 7 is the longest piece that still ends inside it and 1 the
  // shortest that is not empty.
  const std::string file = Read_File(Path("f.pyra"));
  for (size_t size : {1, 5, 7})
    Write_File(Path("p" + std::to_string(size) + ".pyra"),
               file.substr(0, size));
  Write_File(Path("p0.pyra"), "");
  // Real images in formats that encode takes, handed to decode and info by mistake.
  Save("image.png", Smooth(40, 40, 3, 8), Format::png);
  Save("image.tif", Smooth(40, 40, 1, 16), Format::tiff);
  Write_File(Path("photo.jpg"), "\xff\xd8\xff\xe0 JFIF and the rest");
  struct Row {
    const char* arguments;
    int status;
    const char* error;
  };
  const std::string cut = ": ends inside a pyra file's signature, after ";
  // Several rows add --region to show which complaint wins: for an input that is no coded file,
  // the message says what the input is and the status is 2. Only s.pyr, a sound coded stream, is
  // told that --region does not fit, with status 1 for wrong usage.
  for (const Row& row : {
           Row{"decode p0.pyra o.png --region 0,0,10,10", 2,
               "p0.pyra: is empty, not a coded file"},
           Row{"decode p1.pyra o.png --region 0,0,10,10", 2,
               "p1.pyra: ends inside a pyra file's signature, after 1 of its "
               "8 bytes: too short to be recognised or decoded"},
           Row{"decode p5.pyra o.png", 2,
               "p5.pyra: ends inside a pyra file's signature, after 5 of its "
               "8 bytes: too short to be recognised or decoded"},
           Row{"info p7.pyra", 2,
               "p7.pyra: ends inside a pyra file's signature, after 7 of its "
               "8 bytes: too short to be recognised or decoded"},
           Row{"decode photo.jpg o.png", 2,
               "photo.jpg: is a JPEG image, not a coded file; to code it, use "
               "pyra encode"},
           Row{"decode image.png o.png --region 0,0,10,10", 2,
               "image.png: is a PNG image, not a coded file; to code it, use "
               "pyra encode"},
           Row{"info image.tif", 2,
               "image.tif: is a TIFF image, not a coded file; to code it, use "
               "pyra encode"},
           Row{"decode grey.pgm o.png", 2,
               "grey.pgm: is a PNM image, not a coded file; to code it, use "
               "pyra encode"},
           Row{"decode s.pyr o.png --region 0,0,10,10", 1,
               "s.pyr: --region needs a pyra file; this is a coded stream"},
       }) {
    Run_Result run = Pyra(row.arguments);
    EXPECT_EQ(run.status, row.status) << row.arguments;
    // The first word of the arguments, "decode" or "info", which the message must name after
    // "pyra".
    const std::string command =
        std::string(row.arguments)
            .substr(0, std::string(row.arguments).find(' '));
    // Compared whole, so a second message or a different wording fails as well.
    EXPECT_EQ(run.err, "pyra " + command + ": " + row.error + "\n")
        << row.arguments;
    EXPECT_FALSE(Names().count("o.png")) << row.arguments;
  }
}

TEST_F(Unusual_Inputs, AFullDeviceIsNamedWithTheSystemsReason) {
  // Through a link, a pyra file goes to the device in place; small outputs
  // fail as they are flushed, larger ones while the writer writes.
  ASSERT_EQ(Shell("ln -s /dev/full full.pyra").status, 0);
  // Large enough for its coded file to overflow the buffer while it is being written; the smaller
  // images of the fixture fail at the final flush.
  Save("big.pgm", Smooth(700, 700, 1, 8), Format::pnm);
  struct Row {
    const char* arguments;
    const char* error;
  };
  // The two wordings tell the two moments apart: "cannot write" while the pyra file is being
  // written, "write failed" at the flush. The link gives the device a name ending in .pyra, and
  // the messages must name that link, not the device behind it.
  for (const Row& row : {
           Row{"encode big.pgm full.pyra",
               "pyra encode: full.pyra: cannot write: No space left on "
               "device\n"},
           Row{"encode colour.ppm full.pyra --rate 1",
               "pyra encode: full.pyra: write failed: No space left on "
               "device\n"},
           Row{"encode grey.pgm /dev/full --kind grey",
               "pyra encode: /dev/full: write failed: No space left on "
               "device\n"},
           Row{"decode f.pyra /dev/full",
               "pyra decode: /dev/full: write failed: No space left on "
               "device\n"},
           Row{"decode s.pyr /dev/full",
               "pyra decode: /dev/full: write failed: No space left on "
               "device\n"},
       }) {
    Run_Result run = Pyra(row.arguments);
    // 3 is also the value of Status::io, distinct from 1 for wrong usage and 2 for a bad input.
    EXPECT_EQ(run.status, 3) << row.arguments;
    EXPECT_EQ(run.err, row.error) << row.arguments;
  }
}

}  // namespace
