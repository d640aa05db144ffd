// pyra: the everyday command over the codec library. Reads and writes PNG,
// PNM, TIFF and raw images (image_files.h), codes them in memory with the
// library (pyra/pyra.h) and writes every output whole or not at all
// (common/safe_output.h).
//
// Exit statuses: 0 ok, 1 usage, 2 bad input or coded file, 3 I/O.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "batch.h"
#include "commands.h"
#include "common/safe_output.h"
#include "common/thread_setting.h"
#include "image_files.h"
#include "option_values.h"
#include "reports.h"

namespace {

using namespace pyra_cli;

// Output detail: -q errors only, default one line per file, -v stage times.
struct Common_Options {
  // The parser counts how often a flag is given, so -qq stores 2. main only tests these counts
  // against zero, and a quiet run drops -v.
  int quiet = 0;
  int verbose = 0;
};

// Option values are kept as typed and checked by option_values.h, so that
// a wrong one gets one line naming the option and the value.
struct Encode_Options {
  // The parser accepts any number of files here. Split_Files later insists on exactly two when
  // there is no --out-dir.
  std::vector<std::string> files;  // IN OUT, or IN... with --out-dir
  std::string out_dir;
  std::string rate;
  bool lossless = false;
  std::string psnr;          // a PSNR target in dB
  std::string target_bytes;  // a coded size in bytes
  std::string codec;  // grey, colour, plain; empty: from the name, the image
  std::string smoothing = "0";
  std::string size;         // raw: WIDTHxHEIGHT
  std::string pixel_bytes;  // raw: 1, 2 or 3
  bool drop_alpha = false;
  std::string background;       // implies drop_alpha
  bool strip = false;           // no metadata into a pyra file
  std::string tile;             // a pyra file's tile side
  bool pyra = false;            // a batch writes pyra files
  std::string jobs;             // PYRA_THREADS, or every core, unless given
  std::string threads;          // one file's threads
  // Filled by Given_Options after the parse. Several fields have defaults or are checked only when
  // typed, so the text alone cannot tell a default from a choice. The names are those
  // Option::get_name returns: the first long one, with its dashes.
  std::set<std::string> given;  // options on the command line
};

// The defaults of rate, reduce and format are text too and go through the same parsers as typed
// values, so each of them must stay a value its parser accepts.
struct Decode_Options {
  std::vector<std::string> files;
  std::string out_dir;
  std::string format = "png";  // of the outputs written into --out-dir
  std::string rate = "0";
  std::string reduce = "0";
  std::string
      kind;  // grey, colour, plain; unless given: extension, then header
  std::string region;        // a pyra file's X,Y,WIDTH,HEIGHT
  std::string max_pixels;    // unless given: pyra_default_max_pixels
  bool exact_tiles = false;  // a pyra file's tile edges left unsmoothed
  std::string jobs;
  std::string threads;
  std::set<std::string> given;
};

// There is no set of given options here: main asks the parser itself whether --kind was typed.
struct Info_Options {
  std::vector<std::string> files;
  bool json = false;
  std::string kind;
};

struct Compare_Options {
  std::vector<std::string> files;  // A B
};

struct Sweep_Options {
  std::vector<std::string> files;  // IN
  std::string rates = "0.1:2:0.1";
  std::string psnrs;
  std::string codec;
  std::string plot;
  // Needed to refuse --rates together with --psnrs: rates is never empty by default, so its text
  // cannot show that it was typed.
  std::set<std::string> given;
};

// The examples of each command, shown once: all of them under
// `pyra --help`, each command's own under `pyra CMD --help`.
const char* const ENCODE_EXAMPLES =
    "  pyra encode photo.jpg photo.pyrc --rate 1      colour at 1 bit/pixel\n"
    "  pyra encode scan.tif scan.pyr                  grey, lossless\n"
    "  pyra encode huge.tif huge.pyra --rate 2        a pyra file: any size, "
    "tiles\n"
    "  pyra encode photo.jpg best.pyrc --psnr 38      the fewest bytes for 38 "
    "dB\n"
    "  pyra encode scan.tif small.pyr --bytes 20000   exactly 20000 bytes\n"
    "  pyra encode in.raw raw.pyr --size 768x512 --pixel-bytes 2\n"
    "  pyra encode --out-dir coded --rate 1 --lossless *.png *.jpg\n"
    "                                  a batch: grey lossless, colour at 1 "
    "bit/pixel\n";
const char* const DECODE_EXAMPLES =
    "  pyra decode photo.pyrc photo.decoded.png       the whole file\n"
    "  pyra decode scan.pyr thumb.png --reduce 3      8 times smaller\n"
    "  pyra decode huge.pyra part.png --region 4096,0,1024,768\n"
    "                                  a region alone, from its tiles\n"
    "  pyra decode scan.pyr - --rate 0.25 > quarter.pgm\n"
    "  pyra decode --out-dir decoded coded/*          a batch, as PNG\n";
const char* const INFO_EXAMPLES =
    "  pyra info coded/*                              one line per file\n"
    "  pyra info --json scan.pyr                      as JSON\n";
const char* const COMPARE_EXAMPLES =
    "  pyra compare photo.jpg photo.decoded.png       MSE, PSNR, largest "
    "error\n";
const char* const SWEEP_EXAMPLES =
    "  pyra sweep scan.tif --rates 0.1:2:0.1 --plot rd.png\n"
    "  pyra sweep photo.jpg --psnrs 30:40:2           bytes for each PSNR\n";
// The default pixel limit, said where a user looks for it.
const std::string PIXEL_LIMIT =
    "A decode refuses more than " + std::to_string(PYRA_DEFAULT_MAX_PIXELS) +
    " pixels, or " + std::to_string(PYRA_DEFAULT_PIXELS_PER_BYTE) +
    " per coded byte of a file over " +
    std::to_string(PYRA_DEFAULT_MAX_PIXELS / PYRA_DEFAULT_PIXELS_PER_BYTE) +
    " bytes: --max-pixels N sets another limit, 0 none.";
const char* const EXIT_STATUSES =
    "Exit status: 0 ok, 1 usage, 2 bad input or coded file, 3 I/O.";

std::string Examples(const std::string& lines) { return "Examples:\n" + lines; }

// The one word list behind --kind and --codec, shared by the checks of encode, decode, info and
// sweep. The help texts spell the words out separately, so a new kind has to be added there too.
const std::vector<std::string> KINDS = {"grey", "colour", "plain"};

// The parser keeps a reference to `kind` and writes it during the parse, so the string must
// outlive that call. The word itself is checked later against KINDS.
void Add_Kind(CLI::App* command, std::string& kind) {
  command
      ->add_option("--kind", kind,
                   "Kind of the coded files: grey, colour or plain")
      ->type_name("KIND");
}

// The long name matters beyond the command line: get_name reports "--jobs" even when -j was typed,
// and the checks look for that name.
void Add_Jobs(CLI::App* command, std::string& jobs) {
  command
      ->add_option("-j,--jobs", jobs,
                   "Files coded at once, or one file's threads, 1 to 256 "
                   "(default: PYRA_THREADS, or every core)")
      ->type_name("N");
}

void Add_Threads(CLI::App* command, std::string& threads) {
  command
      ->add_option("--threads", threads,
                   "Threads of one file, 1 to 256 (default: as -j for one "
                   "file, 1 each in a batch)")
      ->type_name("N");
}

// A name without dashes makes this a positional argument, and binding it to a vector lets it take
// many values. The number of files is left to the code that runs each command, which can then name
// what it expects.
void Add_Files(CLI::App* command, std::vector<std::string>& files,
               const char* description) {
  command->add_option("FILE", files, description)->type_name("");
}

// Every option is bound to a field of `o`, which must therefore live until the parse is done. The
// returned command belongs to `app`; main uses it to see whether encode was chosen and which
// options were typed. Nothing is validated here: Check_Encode does that, so its messages can name
// the option and the value.
CLI::App* Add_Encode(CLI::App& app, Encode_Options& o) {
  CLI::App* encode =
      app.add_subcommand("encode", "Code PNG, JPEG, PNM, TIFF or raw images");
  Add_Files(encode, o.files, "IN OUT, or the inputs of --out-dir");
  encode->add_option("--out-dir", o.out_dir, "Folder of a batch's outputs")
      ->type_name("DIR");
  encode
      ->add_option("--rate", o.rate,
                   "Bits per pixel, above 0 (colour and plain; grey too "
                   "unless --lossless); one above the raw image's (24 for "
                   "RGB) makes a larger file, and is warned of")
      ->type_name("BPP");
  encode->add_flag("--lossless", o.lossless,
                   "Grey images lossless (the grey default)");
  encode
      ->add_option("--psnr", o.psnr,
                   "The fewest bytes whose decode reaches this PSNR")
      ->type_name("DB");
  encode
      ->add_option(
          "--bytes", o.target_bytes,
          "A coded file of exactly N bytes (or the whole stream if shorter)")
      ->type_name("N");
  // Two spellings of one option. The first is the name get_name returns, so --kind grey is also
  // recorded as "--codec", the name Check_Encode looks up. Swapping the two would make that lookup
  // miss.
  encode
      ->add_option(
          "--codec,--kind", o.codec,
          "grey, colour or plain; default from OUT's extension, then the image")
      ->type_name("KIND");
  encode
      ->add_option("--smoothing", o.smoothing,
                   "Smoothing of grey and plain, 0 to 7")
      ->type_name("N");
  encode->add_option("--size", o.size, "Raw input: WIDTHxHEIGHT")
      ->type_name("WxH");
  encode
      ->add_option("--pixel-bytes", o.pixel_bytes,
                   "Raw input: 1, 2 (16-bit big-endian) or 3 (RGB); default 1")
      ->type_name("B");
  encode->add_flag("--drop-alpha", o.drop_alpha,
                   "Flatten an image with alpha onto white (or --background) "
                   "and code that");
  encode
      ->add_option("--background", o.background,
                   "Colour --drop-alpha flattens onto: white (default), "
                   "black, #RRGGBB or R,G,B; implies --drop-alpha")
      ->type_name("COLOUR");
  encode->add_flag(
      "--strip", o.strip,
      "Leave the image's metadata out (ICC, Exif, XMP, text, GeoTIFF)");
  encode
      ->add_option("--tile", o.tile,
                   "Tile side of a pyra file: a multiple of 256, 256 to 8192 "
                   "(default 512)")
      ->type_name("N");
  encode->add_flag("--pyra", o.pyra,
                   "A batch writes pyra files (.pyra) into --out-dir");
  Add_Jobs(encode, o.jobs);
  Add_Threads(encode, o.threads);
  encode->footer(Examples(ENCODE_EXAMPLES));
  return encode;
}

// Built like the encode command: text goes into `o` unchecked, and Check_Decode turns it into
// settings.
CLI::App* Add_Decode(CLI::App& app, Decode_Options& o) {
  CLI::App* decode = app.add_subcommand(
      "decode", "Decode coded files to PNG, PNM, TIFF or raw");
  Add_Files(decode, o.files, "IN OUT, or the inputs of --out-dir");
  decode->add_option("--out-dir", o.out_dir, "Folder of a batch's outputs")
      ->type_name("DIR");
  decode
      ->add_option(
          "--format", o.format,
          "Format of a batch's outputs: png (default), pnm, tif or raw")
      ->type_name("FORMAT");
  decode
      ->add_option("--rate", o.rate,
                   "Bits per pixel; 0 (default): the whole file")
      ->type_name("BPP");
  decode
      ->add_option(
          "--reduce", o.reduce,
          "Skip the N finest levels (0 to 8): 2^N times smaller each side")
      ->type_name("N");
  decode
      ->add_option("--region", o.region,
                   "A pyra file's region X,Y,WIDTH,HEIGHT in full-image "
                   "pixels")
      ->type_name("X,Y,W,H");
  // The byte count in this help is the default limit divided by the pixels allowed per byte, which
  // is the file size at which the two limits meet.
  decode
      ->add_option("--max-pixels", o.max_pixels,
                   "Refuse a decode of more pixels; 0: no limit (default: " +
                       std::to_string(PYRA_DEFAULT_MAX_PIXELS) + ", or " +
                       std::to_string(PYRA_DEFAULT_PIXELS_PER_BYTE) +
                       " per byte of a file over " +
                       std::to_string(PYRA_DEFAULT_MAX_PIXELS /
                                      PYRA_DEFAULT_PIXELS_PER_BYTE) +
                       " bytes)")
      ->type_name("N");
  decode->add_flag("--exact-tiles", o.exact_tiles,
                   "A pyra file's tiles exactly as coded: no smoothing of "
                   "their edges at low rates");
  Add_Kind(decode, o.kind);
  Add_Jobs(decode, o.jobs);
  Add_Threads(decode, o.threads);
  decode->footer(Examples(DECODE_EXAMPLES));
  return decode;
}

CLI::App* Add_Info(CLI::App& app, Info_Options& o) {
  CLI::App* info = app.add_subcommand("info", "Describe coded files");
  Add_Files(info, o.files, "Coded files");
  info->add_flag("--json", o.json, "One JSON object per line");
  Add_Kind(info, o.kind);
  info->footer(Examples(INFO_EXAMPLES));
  return info;
}

CLI::App* Add_Compare(CLI::App& app, Compare_Options& o) {
  CLI::App* compare = app.add_subcommand(
      "compare", "MSE, PSNR and largest difference of two images");
  Add_Files(compare, o.files, "A B: an original and an image of its shape");
  compare->footer(Examples(COMPARE_EXAMPLES));
  return compare;
}

CLI::App* Add_Sweep(CLI::App& app, Sweep_Options& o) {
  CLI::App* sweep = app.add_subcommand(
      "sweep", "Bytes and PSNR of one image at many rates or PSNRs");
  Add_Files(sweep, o.files, "IN: the original image");
  sweep
      ->add_option("--rates", o.rates,
                   "FIRST:LAST:STEP in bits per pixel (default 0.1:2:0.1)")
      ->type_name("RANGE");
  sweep
      ->add_option("--psnrs", o.psnrs,
                   "FIRST:LAST:STEP in dB: the bytes each PSNR takes")
      ->type_name("RANGE");
  // As in encode, "--codec" comes first because that is the name looked up among the given
  // options.
  sweep
      ->add_option("--codec,--kind", o.codec,
                   "grey, colour or plain; default from the image")
      ->type_name("KIND");
  sweep->add_option("--plot", o.plot, "Write the curve of PSNR by rate (PNG)")
      ->type_name("OUT.png");
  sweep->footer(Examples(SWEEP_EXAMPLES));
  return sweep;
}

// A batch's folder, made when missing.
bool Make_Folder(const std::string& command, const std::string& dir) {
  struct stat status;
  // stat follows symbolic links, so a link to a folder is accepted as the folder.
  if (stat(dir.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return true;
  // Makes the last part of the path only; a missing parent fails here and is reported through
  // errno. So does a plain file already bearing the name. The mode 0777 is narrowed by the user's
  // umask.
  if (mkdir(dir.c_str(), 0777) == 0) return true;
  Print_Message(command,
                dir + ": cannot make the folder: " + std::strerror(errno));
  return false;
}

// Inputs of one batch must not write one output twice.
bool Distinct_Stems(const std::string& command,
                    const std::vector<std::string>& inputs) {
  // insert reports whether the stem was new, so the check stops at the first repeated one and
  // names it. Nothing has been written by then.
  std::set<std::string> stems;
  for (const std::string& input : inputs)
    if (!stems.insert(Stem_Of(input)).second) {
      Print_Message(command, "two inputs are named " + Stem_Of(input) +
                                 ": their outputs would be one file; code "
                                 "them in two batches");
      return false;
    }
  return true;
}

// IN OUT, or IN... with --out-dir (its folder made once the batch is
// found sound: a refused batch leaves nothing); false after a usage
// message.
bool Split_Files(const std::string& command,
                 const std::vector<std::string>& files,
                 const std::string& out_dir) {
  // With an empty out_dir the callers go on to read files[0] and files[1] directly; this test is
  // what makes that valid.
  if (out_dir.empty() && files.size() != 2) {
    std::fprintf(stderr,
                 "pyra %s: give IN OUT, or --out-dir DIR and the "
                 "inputs (pyra %s --help)\n",
                 command.c_str(), command.c_str());
    return false;
  }
  // The order of the && matters: the names are compared before the folder is made.
  return out_dir.empty() ||
         (Distinct_Stems(command, files) && Make_Folder(command, out_dir));
}

// Must run after the parse, since it reads how often each option occurred. Aliases and short forms
// are folded into one name: -j 4 gives "--jobs". Code that looks into the set has to use that
// first long name.
std::set<std::string> Given_Options(const CLI::App* command) {
  std::set<std::string> given;
  for (const CLI::Option* option : command->get_options())
    if (option->count() > 0) given.insert(option->get_name());
  return given;
}

// Prints a refused option value; false.
bool Refuse(const char* command, const std::string& error) {
  // The constant false lets a check print and fail in one return statement. Functions that return
  // an exit status write `return Refuse(...), EXIT_USAGE`, where the comma operator drops the
  // false and yields the status.
  Print_Message(command, error);
  return false;
}

// -j: 1 to 256, or the setting of PYRA_THREADS.
bool Check_Jobs(const char* command, const std::string& text, bool given,
                unsigned& jobs) {
  // The default, replaced only when --jobs was typed. main has already refused a negative setting,
  // and max turns a zero into one job.
  long value = std::max(1, pyra_apps::Threads_Setting());
  std::string error;
  if (given && !Parse_Whole("--jobs", text, 1, PYRA_MAX_THREADS, value, error))
    return Refuse(command, error);
  // Both sources are at least 1, so the conversion to unsigned cannot wrap.
  jobs = static_cast<unsigned>(value);
  return true;
}

// --threads: one file's threads, 1 to 256; `fallback` when not given.
bool Check_Threads(const char* command, const std::string& text, bool given,
                   int fallback, int& threads) {
  // The callers pass the job count as fallback for a single file and 1 for a batch. So -j 8 with
  // IN OUT gives that file 8 threads, while -j 8 with --out-dir codes 8 files at 1 thread each;
  // adding --threads 2 gives each of those files 2.
  long value = fallback;
  std::string error;
  if (given &&
      !Parse_Whole("--threads", text, 1, PYRA_MAX_THREADS, value, error))
    return Refuse(command, error);
  threads = static_cast<int>(value);
  return true;
}

// --rate and --lossless go together (grey lossless, the others at the
// rate); a target replaces both.
bool Check_Targets(const Encode_Options& o, Encode_Settings& settings) {
  std::string error;
  const bool psnr = o.given.count("--psnr"), bytes = o.given.count("--bytes");
  // The two bools add up as integers, so a sum of 2 means both targets were given. --rate 1
  // --lossless passes, as does neither; --psnr 38 --rate 1 and --bytes 20000 --lossless are
  // refused.
  if (psnr + bytes > 1 ||
      ((psnr || bytes) && (o.given.count("--rate") || o.lossless)))
    return Refuse("encode",
                  "give one of --psnr, --bytes, or --rate and --lossless");
  // A target is parsed only when typed; otherwise its setting keeps the value Encode_Settings
  // starts with.
  if (psnr && !Parse_Psnr(o.psnr, settings.psnr, error))
    return Refuse("encode", error);
  if (bytes && !Parse_Byte_Count(o.target_bytes, settings.byte_target, error))
    return Refuse("encode", error);
  // --bytes once gave a raw input's bytes per pixel: such a value is a slip.
  if (bytes && o.given.count("--size") && settings.byte_target <= 3)
    return Refuse("encode", "--bytes " + o.target_bytes +
                                " asks for a coded file of " + o.target_bytes +
                                " bytes; a raw input's bytes per "
                                "pixel is --pixel-bytes");
  return true;
}

// --size is what marks the input as raw; --pixel-bytes only refines it and is refused alone. The
// settings are marked raw once both values have parsed.
bool Check_Raw(const Encode_Options& o, Encode_Settings& settings) {
  std::string error;
  // Stays 1 when --pixel-bytes is not given, which is the default the help promises.
  long pixel_bytes = 1;
  if (o.given.count("--pixel-bytes") && !o.given.count("--size"))
    return Refuse("encode",
                  "--pixel-bytes describes a raw input: give its --size too");
  if (o.given.count("--pixel-bytes") &&
      !Parse_Whole("--pixel-bytes", o.pixel_bytes, 1, 3, pixel_bytes, error))
    return Refuse("encode", error);
  // Not a raw input: settings.raw and the layout are left as they were.
  if (!o.given.count("--size")) return true;
  if (!Parse_Size(o.size, settings.raw_layout.pixels, settings.raw_layout.lines,
                  error))
    return Refuse("encode", error);
  settings.raw = true;
  settings.raw_layout.bytes = static_cast<int>(pixel_bytes);
  return true;
}

// Turns the typed text into settings and stops at the first bad value, so the user sees one
// message. No file is touched here. Jobs are worked out last but one, because the thread count of
// a single file falls back to them.
bool Check_Encode(const Encode_Options& o, Encode_Settings& settings,
                  unsigned& jobs) {
  std::string error;
  long smoothing = 0;
  if (o.given.count("--rate") &&
      !Parse_Encode_Rate(o.rate, settings.rate, error))
    return Refuse("encode", error);
  if (o.given.count("--codec") && !Parse_Word("--codec", o.codec, KINDS, error))
    return Refuse("encode", error);
  // Checked without asking whether it was given: the default "0" passes the same range test.
  if (!Parse_Whole("--smoothing", o.smoothing, 0, 7, smoothing, error))
    return Refuse("encode", error);
  // Both helpers print their own message, so this returns plain false; calling Refuse here would
  // print a second one.
  if (!Check_Targets(o, settings) || !Check_Raw(o, settings)) return false;
  if (o.given.count("--tile") && !Parse_Tile(o.tile, settings.tile, error))
    return Refuse("encode", error);
  if (o.pyra && o.out_dir.empty())
    return Refuse(
        "encode",
        "--pyra names a batch's outputs; with IN OUT, name OUT .pyra");
  settings.lossless = o.lossless;
  // Empty when --codec was not typed, which leaves the choice to the output's extension and the
  // image.
  settings.codec = o.codec;
  settings.smoothing = static_cast<int>(smoothing);
  // A background alone is enough to flatten the image. The count is 0 or more and becomes a bool
  // through the ||.
  settings.drop_alpha = o.drop_alpha || o.given.count("--background");
  if (o.given.count("--background") &&
      !Parse_Background(o.background, settings.background, error))
    return Refuse("encode", error);
  settings.strip = o.strip;
  settings.pyra = o.pyra;
  // Has to come before Check_Threads, whose fallback reads `jobs`.
  if (!Check_Jobs("encode", o.jobs, o.given.count("--jobs"), jobs))
    return false;
  return Check_Threads("encode", o.threads, o.given.count("--threads"),
                       o.out_dir.empty() ? static_cast<int>(jobs) : 1,
                       settings.threads);
}

// All options are checked first and the files second, so a refused command neither codes anything
// nor makes a folder. One file reports its own outcome and returns its status; a batch hands the
// work for each input to Run_Batch.
int Run_Encode(const Encode_Options& o, const Verbosity& verbosity) {
  Encode_Settings settings;
  unsigned jobs = 1;
  if (!Check_Encode(o, settings, jobs)) return EXIT_USAGE;
  if (!Split_Files("encode", o.files, o.out_dir)) return EXIT_USAGE;
  if (o.out_dir.empty()) {
    // Split_Files has made sure there are exactly two files. The empty third argument says there
    // is no output folder; the batch call below instead leaves the output name empty and passes
    // the folder.
    Outcome outcome = Encode_File(o.files[0], o.files[1], "", settings);
    Report("encode", outcome, verbosity);
    return outcome.status;
  }
  return Run_Batch(
      "encode", "coded", o.files, jobs,
      [&](const std::string& input) {
        // Every call shares the one settings object by reference, so it must be complete before
        // the batch starts and stay unchanged while it runs.
        return Encode_File(input, "", o.out_dir, settings);
      },
      verbosity);
}

bool Check_Decode(const Decode_Options& o, Decode_Settings& settings,
                  unsigned& jobs) {
  std::string error;
  long reduce = 0;
  // The || chain stops at the first failure, so `error` holds the message of that one option.
  // Rate, reduce and format are parsed even when not typed, as their defaults are valid; --kind
  // has an empty default and is checked only when given.
  if (!Parse_Decode_Rate(o.rate, settings.rate, error) ||
      !Parse_Whole("--reduce", o.reduce, 0, 8, reduce, error) ||
      (o.given.count("--kind") &&
       !Parse_Word("--kind", o.kind, KINDS, error)) ||
      !Parse_Word("--format", o.format, {"png", "pnm", "tif", "raw"}, error))
    return Refuse("decode", error);
  if (o.given.count("--region") &&
      !Parse_Region(o.region, settings.region_x, settings.region_y,
                    settings.region_width, settings.region_height, error))
    return Refuse("decode", error);
  // Kept apart from the value because 0 is a valid limit, meaning none, and so cannot also stand
  // for "not given".
  settings.max_pixels_given = o.given.count("--max-pixels") > 0;
  if (settings.max_pixels_given &&
      !Parse_Pixel_Count(o.max_pixels, settings.max_pixels, error))
    return Refuse("decode", error);
  // Within 0 to 8 by now. Each level halves both sides: --reduce 3 makes them 8 times smaller, so
  // 4096 pixels become 512.
  settings.reduce = static_cast<int>(reduce);
  settings.exact_tiles = o.exact_tiles;
  settings.kind = o.kind;
  // Format_Of_Name works from a file name, so the checked word gets a dot in front: "png" is
  // looked up as ".png".
  settings.batch_format = pyra_files::Format_Of_Name("." + o.format);
  if (!Check_Jobs("decode", o.jobs, o.given.count("--jobs"), jobs))
    return false;
  return Check_Threads("decode", o.threads, o.given.count("--threads"),
                       o.out_dir.empty() ? static_cast<int>(jobs) : 1,
                       settings.threads);
}

// Follows the same order as Run_Encode: check the options, then the files, then decode one file or
// a batch.
int Run_Decode(const Decode_Options& o, const Verbosity& verbosity) {
  Decode_Settings settings;
  unsigned jobs = 1;
  if (!Check_Decode(o, settings, jobs)) return EXIT_USAGE;
  if (!Split_Files("decode", o.files, o.out_dir)) return EXIT_USAGE;
  if (o.out_dir.empty()) {
    Outcome outcome = Decode_File(o.files[0], o.files[1], "", settings);
    Report("decode", outcome, verbosity);
    return outcome.status;
  }
  return Run_Batch(
      "decode", "decoded", o.files, jobs,
      [&](const std::string& input) {
        // The output name is empty here, so it has to come from the input, the folder and
        // settings.batch_format.
        return Decode_File(input, "", o.out_dir, settings);
      },
      verbosity);
}

// Checks the file count and the options, then runs over either rates or PSNRs, never both. With
// neither option typed it sweeps the default rates.
int Run_Sweep_Command(const Sweep_Options& o, const Verbosity& verbosity) {
  std::vector<double> rates, psnrs;
  std::string error;
  const bool by_psnr = o.given.count("--psnrs") > 0;
  if (o.files.size() != 1)
    return Refuse("sweep", "give one image, IN (pyra sweep --help)"),
           EXIT_USAGE;
  if (by_psnr && o.given.count("--rates"))
    return Refuse("sweep", "give --rates or --psnrs, not both"), EXIT_USAGE;
  // Only the chosen range is parsed; the other vector stays empty and is not used.
  if ((by_psnr ? !Parse_Psnrs(o.psnrs, psnrs, error)
               : !Parse_Rates(o.rates, rates, error)) ||
      (o.given.count("--codec") &&
       !Parse_Word("--codec", o.codec, KINDS, error)))
    return Refuse("sweep", error), EXIT_USAGE;
  Encode_Settings settings;
  settings.codec = o.codec;
  // Sweep has no -j or --threads option, so the thread count comes from PYRA_THREADS or its
  // default, and is at least 1.
  settings.threads = std::max(1, pyra_apps::Threads_Setting());
  if (by_psnr)
    return Run_Psnr_Sweep(o.files[0], psnrs, settings, o.plot, verbosity);
  return Run_Sweep(o.files[0], rates, settings, o.plot, verbosity);
}

// Signals whose default action ends the program remove the temporary
// files first. A closed pipe and the file size limit fail every write
// instead (EPIPE, EFBIG), messages to a closed standard output included:
// outputs report an I/O error, status 3.
void Handle_Ending_Signals() {
  pyra_apps::Remove_Outputs_On_Ending_Signals();
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

// The Levenshtein distance: the fewest single-character inserts, deletes and replacements that
// turn `a` into `b`. It keeps one row of the usual table. Before pass i, row[j] is the distance
// from the first i - 1 characters of `a` to the first j of `b`. "--rat" to "--rate" gives 1, one
// insert.
size_t Edit_Distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  // From an empty string, reaching j characters takes j inserts. If `a` is empty the loop below
  // does not run and the result is the length of `b`.
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Holds the previous row's value one column to the left, which row[j - 1] no longer has once
    // this pass has overwritten it.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // Saved before the assignment below replaces it, as it is the diagonal of the next column.
      const size_t above = row[j];
      // In order: delete a character of `a`, insert one of `b`, or step diagonally, free when the
      // characters match and 1 when they differ.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                         diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The option of `command` (or the common ones) nearest to `typed`, when
// near enough to be the one meant; "" otherwise.
std::string Nearest_Option(const CLI::App& app, const CLI::App* command,
                           const std::string& typed) {
  // Drops an attached value, so "--rat=1" is compared as "--rat". Without an '=' find returns npos
  // and substr keeps the whole text.
  const std::string name = typed.substr(0, typed.find('='));
  std::string nearest;
  // One above the largest accepted distance, because the test below is strict. "--rat" has 5
  // characters, 5 / 3 is 1, so up to 2 edits pass; "--pixel-byte" has 12 and allows 4.
  size_t best = std::max<size_t>(2, name.size() / 3) + 1;
  // The command's own options come first, and an equal distance does not replace an earlier match,
  // so they win ties over the common ones. `command` is null when the error came before any
  // command was recognised.
  for (const CLI::App* scope : {command, &app}) {
    if (scope == nullptr) continue;
    for (const CLI::Option* option : scope->get_options())
      for (const std::string& long_name : option->get_lnames()) {
        // get_lnames gives names without dashes, so they are put back to compare like with like.
        // Options with only a short name have none and are not suggested.
        const size_t distance = Edit_Distance(name, "--" + long_name);
        if (distance < best) {
          best = distance;
          nearest = "--" + long_name;
        }
      }
  }
  return nearest;
}

// One line for every error the parser finds, prefixed with the command it
// was found in; an unknown option gets the nearest one as a suggestion.
std::string Parse_Failure(const CLI::App& app, const CLI::Error& error) {
  // The empty filter returns every subcommand, used or not, which is why the loop tests parsed().
  const std::vector<const CLI::App*> parsed = app.get_subcommands({});
  const CLI::App* command = nullptr;
  for (const CLI::App* sub : parsed)
    if (sub->parsed()) command = sub;
  const std::string name = command ? "pyra " + command->get_name() : "pyra";
  std::string message = Printable(error.what());
  // Wording from CLI11's own message for leftover arguments. If the library phrased it
  // differently, find would fail and its message would be shown as it is.
  const std::string unexpected = "not expected: ";
  const size_t at = message.find(unexpected);
  if (dynamic_cast<const CLI::ExtrasError*>(&error) &&
      at != std::string::npos) {
    // The message lists all leftovers separated by spaces; only the first one listed is kept, so
    // the error stays one line about one argument.
    std::string typed = message.substr(at + unexpected.size());
    typed = typed.substr(0, typed.find(' '));
    if (typed.compare(0, 1, "-") == 0) {
      message = "unknown option " + typed;
      const std::string nearest = Nearest_Option(app, command, typed);
      if (!nearest.empty()) message += "; did you mean " + nearest + "?";
    } else {
      message = "unexpected argument " + typed;
    }
  }
  // For `pyra encode --rat 1` this gives "pyra encode: unknown option --rat; did you mean --rate?
  // (pyra encode --help)".
  return name + ": " + message + " (" + name + " --help)\n";
}

// `pyra help` and `pyra help CMD`.
int Print_Help(CLI::App& app, const std::string& topic) {
  if (topic.empty()) {
    // Asks the formatter directly because App::help hands over to a subcommand that was parsed,
    // and here that is `help` itself.
    std::fputs(app.get_formatter()
                   ->make_help(&app, "pyra", CLI::AppFormatMode::Normal)
                   .c_str(),
               stdout);
    return EXIT_OK;
  }
  // "help" is excluded, so `pyra help help` ends in the message below, like an unknown name.
  for (CLI::App* command : app.get_subcommands({}))
    if (command->get_name() == topic && topic != "help") {
      std::fputs(command->help("pyra").c_str(), stdout);
      return EXIT_OK;
    }
  std::fprintf(stderr,
               "pyra help: no command %s; the commands are encode, decode, "
               "info, compare and sweep\n",
               Printable(topic).c_str());
  return EXIT_USAGE;
}

// Help laid out for people: no type notes or parser remarks, aligned
// descriptions.
void Set_Help_Layout(CLI::App& app) {
  auto formatter = std::make_shared<CLI::Formatter>();
  formatter->column_width(30);
  formatter->label("REQUIRED", "");
  // Subcommands copy the formatter and the help flag's description from their parent when they are
  // added, so main calls this before the first add_subcommand.
  app.formatter(formatter);
  app.get_option("--help")->description("Show this help");
}

std::string All_Examples() {
  // The leading std::string makes each + a string concatenation; two plain character pointers
  // cannot be added.
  return Examples(std::string(ENCODE_EXAMPLES) + DECODE_EXAMPLES +
                  INFO_EXAMPLES + COMPARE_EXAMPLES + SWEEP_EXAMPLES) +
         "\nEvery command has its help: pyra help CMD, or pyra CMD --help.\n" +
         PIXEL_LIMIT + "\n" + EXIT_STATUSES;
}

}  // namespace

// Builds the parser, parses, then runs the one command chosen. The option structs live here
// because the parser writes into them by reference and the commands read them afterwards.
int main(int argc, char** argv) {
  CLI::App app{
      "pyra: embedded wavelet image coding of PNG, JPEG, PNM and TIFF images",
      "pyra"};
  Set_Help_Layout(app);
  // Exactly one command must be given. The last line of main relies on this when it takes sweep as
  // the remaining case.
  app.require_subcommand(1);
  // Subcommands inherit this setting when they are created, so it has to precede the Add_ calls.
  app.fallthrough();  // -q and -v after the subcommand too
  app.set_version_flag("--version", std::string("pyra ") + pyra_version(),
                       "Print the version");
  Common_Options common;
  app.add_flag("-q,--quiet", common.quiet, "Errors only");
  app.add_flag("-v,--verbose", common.verbose, "Stage times too");

  Encode_Options encode_options;
  Decode_Options decode_options;
  Info_Options info_options;
  Compare_Options compare_options;
  Sweep_Options sweep_options;
  CLI::App* encode = Add_Encode(app, encode_options);
  CLI::App* decode = Add_Decode(app, decode_options);
  CLI::App* info = Add_Info(app, info_options);
  CLI::App* compare = Add_Compare(app, compare_options);
  CLI::App* sweep = Add_Sweep(app, sweep_options);
  std::string help_topic;
  CLI::App* help =
      app.add_subcommand("help", "Show the help of pyra or of one command");
  help->add_option("command", help_topic,
                   "encode, decode, info, compare or sweep")
      ->type_name("");
  app.footer(All_Examples());

  // A negative value means PYRA_THREADS was refused. Testing it before the parse stops every
  // command, help included, and lets later code take the setting as zero or more.
  if (pyra_apps::Threads_Setting() < 0) {
    std::fprintf(stderr, "pyra: %s\n", pyra_apps::THREADS_REFUSAL);
    return EXIT_USAGE;
  }
  // Runs inside app.exit below. The command passed in is ignored, as Parse_Failure searches `app`
  // for the one that was parsed.
  app.failure_message([&app](const CLI::App*, const CLI::Error& error) {
    return Parse_Failure(app, error);
  });
  try {
    // --help and --version also leave through the exception, as errors whose exit code is 0.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // The library has its own set of nonzero codes; all of them become the single usage status.
    int status = app.exit(error);  // prints help, version or the error
    return status == 0 ? EXIT_OK : EXIT_USAGE;
  }
  if (*help) return Print_Help(app, help_topic);
  // Set before any command opens an output. Help and version have already returned, so they keep
  // the default signal handling.
  Handle_Ending_Signals();
  Verbosity verbosity;
  verbosity.quiet = common.quiet > 0;
  // -q wins when both are given.
  verbosity.verbose = common.verbose > 0 && !verbosity.quiet;

  std::string error;
  // These sets can be filled only now that the parse has counted the options, and the checks of
  // the three commands depend on them.
  encode_options.given = Given_Options(encode);
  decode_options.given = Given_Options(decode);
  sweep_options.given = Given_Options(sweep);
  if (*info && info->count("--kind") &&
      !Parse_Word("--kind", info_options.kind, KINDS, error))
    return Refuse("info", error), EXIT_USAGE;
  if (*encode) return Run_Encode(encode_options, verbosity);
  if (*decode) return Run_Decode(decode_options, verbosity);
  if (*info) {
    // The parser does not require a file, so an empty list reaches this point and is refused here.
    if (info_options.files.empty())
      return Refuse("info", "give the coded files (pyra info --help)"),
             EXIT_USAGE;
    return Run_Info(info_options.files, info_options.kind, info_options.json);
  }
  if (*compare) {
    if (compare_options.files.size() != 2)
      return Refuse("compare", "give two images, A B (pyra compare --help)"),
             EXIT_USAGE;
    return Run_Compare(compare_options.files[0], compare_options.files[1]);
  }
  // Every other command has returned above, so this one is sweep.
  return Run_Sweep_Command(sweep_options, verbosity);
}
