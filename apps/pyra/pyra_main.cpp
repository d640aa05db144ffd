// pyra: the everyday command over the codec library. Reads and writes PNG,
// PNM, TIFF and raw images (image_files.h), codes them in memory with the
// library (pyra/pyra.h) and writes every output whole or not at all
// (common/safe_output.h).
//
// Exit statuses: 0 ok, 1 usage, 2 bad input or coded file, 3 I/O.
#include <CLI/CLI.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "batch.h"
#include "coding.h"
#include "image_files.h"
#include "option_values.h"
#include "reports.h"
#include "common/safe_output.h"
#include "common/thread_setting.h"

namespace {

using namespace pyra_cli;

// Output detail: -q errors only, default one line per file, -v stage times.
struct Common_Options {
  int quiet = 0;
  int verbose = 0;
};

// Option values are kept as typed and checked by option_values.h, so that
// a wrong one gets one line naming the option and the value.
struct Encode_Options {
  std::vector<std::string> files;  // IN OUT, or IN... with --out-dir
  std::string out_dir;
  std::string rate;
  bool lossless = false;
  std::string codec;  // grey, colour, plain; empty: from the image
  std::string smoothing = "0";
  std::string size;   // raw: LINESxPIXELS
  std::string bytes;  // raw: 1, 2 or 3
  bool drop_alpha = false;
  std::string jobs;   // PYRA_THREADS, or every core, unless given
  std::set<std::string> given;  // options on the command line
};

struct Decode_Options {
  std::vector<std::string> files;
  std::string out_dir;
  std::string format = "png";  // of the outputs written into --out-dir
  std::string rate = "0";
  std::string reduce = "0";
  std::string kind;  // grey, colour, plain; unless given: extension, then header
  std::string jobs;
  std::set<std::string> given;
};

struct Info_Options {
  std::vector<std::string> files;
  bool json = false;
  std::string kind;
};

struct Compare_Options {
  std::string first, second;
};

struct Sweep_Options {
  std::string input;
  std::string rates = "0.1:2:0.1";
  std::string codec;
  bool codec_given = false;
  std::string plot;
};

const char* const EXAMPLES =
    "Examples:\n"
    "  pyra encode photo.png photo.pyrc --rate 1   colour at 1 bit/pixel\n"
    "  pyra encode scan.tif scan.pyr               grey, lossless\n"
    "  pyra encode in.raw out.pyr --size 512x768 --bytes 2\n"
    "  pyra decode photo.pyrc photo.png            the whole file\n"
    "  pyra decode scan.pyr thumb.png --reduce 3   8 times smaller\n"
    "  pyra decode scan.pyr - --rate 0.25 > s.pgm  to standard output\n"
    "  pyra encode --out-dir coded -j 2 *.png      a batch\n"
    "  pyra info *.pyr *.pyrc                      one line per file\n"
    "  pyra compare photo.png decoded.png          MSE, PSNR, largest error\n"
    "  pyra sweep scan.pgm --rates 0.1:2:0.1 --plot rd.png\n"
    "\nExit status: 0 ok, 1 usage, 2 bad input or coded file, 3 I/O.";

const std::vector<std::string> KINDS = {"grey", "colour", "plain"};

void Add_Kind(CLI::App* command, std::string& kind) {
  command->add_option("--kind", kind, "Kind of the coded files: grey, colour or plain");
}

void Add_Jobs(CLI::App* command, std::string& jobs) {
  command->add_option("-j,--jobs", jobs,
                      "Files coded at once, or one file's threads, 1 to 256 "
                      "(default: PYRA_THREADS, or every core)");
}

CLI::App* Add_Encode(CLI::App& app, Encode_Options& o) {
  CLI::App* encode = app.add_subcommand(
      "encode", "Code PNG, PNM, TIFF or raw images (IN OUT, or IN... --out-dir)");
  encode->add_option("files", o.files, "IN OUT, or inputs with --out-dir")
      ->required();
  encode->add_option("--out-dir", o.out_dir, "Folder of a batch's outputs");
  CLI::Option* rate = encode->add_option("--rate", o.rate, "Bits per pixel, above 0");
  encode->add_flag("--lossless", o.lossless, "Lossless (grey only)")
      ->excludes(rate);
  encode->add_option("--codec", o.codec,
                     "Codec: grey, colour or plain; default from the image");
  encode->add_option("--smoothing", o.smoothing,
                     "Smoothing of grey and plain, 0 to 7");
  CLI::Option* size =
      encode->add_option("--size", o.size, "Raw input: LINESxPIXELS");
  encode->add_option("--bytes", o.bytes, "Raw input: 1, 2 (big-endian) or 3 (RGB)")
      ->needs(size);
  encode->add_flag("--drop-alpha", o.drop_alpha, "Code an image with alpha without it");
  Add_Jobs(encode, o.jobs);
  return encode;
}

CLI::App* Add_Decode(CLI::App& app, Decode_Options& o) {
  CLI::App* decode = app.add_subcommand(
      "decode", "Decode coded files to PNG, PNM, TIFF or raw (by OUT's extension)");
  decode->add_option("files", o.files, "IN OUT, or inputs with --out-dir")
      ->required();
  decode->add_option("--out-dir", o.out_dir, "Folder of a batch's outputs");
  decode->add_option("--format", o.format,
                     "Format of a batch's outputs: png, pnm, tif or raw");
  decode->add_option("--rate", o.rate, "Bits per pixel; 0: the whole file");
  decode->add_option("--reduce", o.reduce,
                     "Skip the N finest levels (0 to 8): 2^N times smaller each side");
  Add_Kind(decode, o.kind);
  Add_Jobs(decode, o.jobs);
  return decode;
}

CLI::App* Add_Info(CLI::App& app, Info_Options& o) {
  CLI::App* info = app.add_subcommand("info", "Describe coded files");
  info->add_option("files", o.files, "Coded files")->required();
  info->add_flag("--json", o.json, "One JSON object per line");
  Add_Kind(info, o.kind);
  return info;
}

CLI::App* Add_Compare(CLI::App& app, Compare_Options& o) {
  CLI::App* compare =
      app.add_subcommand("compare", "MSE, PSNR and largest difference of two images");
  compare->add_option("first", o.first, "An image")->required();
  compare->add_option("second", o.second, "An image of the same size")->required();
  return compare;
}

CLI::App* Add_Sweep(CLI::App& app, Sweep_Options& o) {
  CLI::App* sweep = app.add_subcommand(
      "sweep", "Code an image once and decode it at many rates: rate and PSNR");
  sweep->add_option("input", o.input, "The original image")->required();
  sweep->add_option("--rates", o.rates, "FIRST:LAST:STEP in bits per pixel")
      ->capture_default_str();
  sweep->add_option("--codec", o.codec,
                    "Codec: grey, colour or plain; default from the image");
  sweep->add_option("--plot", o.plot, "Write the rate-distortion curve (PNG)");
  return sweep;
}

// A batch's folder, made when missing.
bool Make_Folder(const std::string& command, const std::string& dir) {
  struct stat status;
  if (stat(dir.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return true;
  if (mkdir(dir.c_str(), 0777) == 0) return true;
  std::fprintf(stderr, "pyra %s: %s: cannot make the folder: %s\n",
               command.c_str(), dir.c_str(), std::strerror(errno));
  return false;
}

// Inputs of one batch must not write one output twice.
bool Distinct_Stems(const std::string& command,
                    const std::vector<std::string>& inputs) {
  std::set<std::string> stems;
  for (const std::string& input : inputs)
    if (!stems.insert(Stem_Of(input)).second) {
      std::fprintf(stderr, "pyra %s: two inputs are named %s: their outputs "
                           "would be one file; code them in two batches\n",
                   command.c_str(), Stem_Of(input).c_str());
      return false;
    }
  return true;
}

// IN OUT, or IN... with --out-dir (its folder made); false after a usage
// message.
bool Split_Files(const std::string& command, const std::vector<std::string>& files,
                 const std::string& out_dir) {
  if (out_dir.empty() && files.size() != 2) {
    std::fprintf(stderr, "pyra %s: give IN OUT, or --out-dir DIR and the "
                         "inputs (pyra %s --help)\n", command.c_str(), command.c_str());
    return false;
  }
  return out_dir.empty() || (Make_Folder(command, out_dir) &&
                             Distinct_Stems(command, files));
}

std::set<std::string> Given_Options(const CLI::App* command) {
  std::set<std::string> given;
  for (const CLI::Option* option : command->get_options())
    if (option->count() > 0) given.insert(option->get_name());
  return given;
}

// Prints a refused option value; false.
bool Refuse(const char* command, const std::string& error) {
  std::fprintf(stderr, "pyra %s: %s\n", command, error.c_str());
  return false;
}

// -j: 1 to 256, or the setting of PYRA_THREADS.
bool Check_Jobs(const char* command, const std::string& text, bool given,
                unsigned& jobs) {
  long value = std::max(1, pyra_apps::Threads_Setting());
  std::string error;
  if (given && !Parse_Whole("--jobs", text, 1, PYRA_MAX_THREADS, value, error))
    return Refuse(command, error);
  jobs = static_cast<unsigned>(value);
  return true;
}

bool Check_Encode(const Encode_Options& o, Encode_Settings& settings,
                  unsigned& jobs) {
  std::string error;
  long smoothing = 0, bytes = 1;
  if (o.given.count("--rate") && !Parse_Encode_Rate(o.rate, settings.rate, error))
    return Refuse("encode", error);
  if (o.given.count("--codec") && !Parse_Word("--codec", o.codec, KINDS, error))
    return Refuse("encode", error);
  if (!Parse_Whole("--smoothing", o.smoothing, 0, 7, smoothing, error))
    return Refuse("encode", error);
  if (o.given.count("--bytes") && !Parse_Whole("--bytes", o.bytes, 1, 3, bytes, error))
    return Refuse("encode", error);
  if (o.given.count("--size")) {
    if (!Parse_Size(o.size, settings.raw_layout.lines, settings.raw_layout.pixels,
                    error))
      return Refuse("encode", error);
    settings.raw = true;
    settings.raw_layout.bytes = static_cast<int>(bytes);
  }
  settings.lossless = o.lossless;
  settings.codec = o.codec;
  settings.smoothing = static_cast<int>(smoothing);
  settings.drop_alpha = o.drop_alpha;
  return Check_Jobs("encode", o.jobs, o.given.count("--jobs"), jobs);
}

int Run_Encode(const Encode_Options& o, const Verbosity& verbosity) {
  Encode_Settings settings;
  unsigned jobs = 1;
  if (!Check_Encode(o, settings, jobs)) return EXIT_USAGE;
  if (!Split_Files("encode", o.files, o.out_dir)) return EXIT_USAGE;
  if (o.out_dir.empty()) {
    settings.threads = static_cast<int>(jobs);
    Outcome outcome = Encode_File(o.files[0], o.files[1], "", settings);
    Report("encode", outcome, verbosity);
    return outcome.status;
  }
  return Run_Batch("encode", "coded", o.files, jobs,
                   [&](const std::string& input) {
                     return Encode_File(input, "", o.out_dir, settings);
                   },
                   verbosity);
}

bool Check_Decode(const Decode_Options& o, Decode_Settings& settings,
                  unsigned& jobs) {
  std::string error;
  long reduce = 0;
  if (!Parse_Decode_Rate(o.rate, settings.rate, error) ||
      !Parse_Whole("--reduce", o.reduce, 0, 8, reduce, error) ||
      (o.given.count("--kind") && !Parse_Word("--kind", o.kind, KINDS, error)) ||
      !Parse_Word("--format", o.format, {"png", "pnm", "tif", "raw"}, error))
    return Refuse("decode", error);
  settings.reduce = static_cast<int>(reduce);
  settings.kind = o.kind;
  settings.batch_format = pyra_files::Format_Of_Name("." + o.format);
  return Check_Jobs("decode", o.jobs, o.given.count("--jobs"), jobs);
}

int Run_Decode(const Decode_Options& o, const Verbosity& verbosity) {
  Decode_Settings settings;
  unsigned jobs = 1;
  if (!Check_Decode(o, settings, jobs)) return EXIT_USAGE;
  if (!Split_Files("decode", o.files, o.out_dir)) return EXIT_USAGE;
  if (o.out_dir.empty()) {
    settings.threads = static_cast<int>(jobs);
    Outcome outcome = Decode_File(o.files[0], o.files[1], "", settings);
    Report("decode", outcome, verbosity);
    return outcome.status;
  }
  return Run_Batch("decode", "decoded", o.files, jobs,
                   [&](const std::string& input) {
                     return Decode_File(input, "", o.out_dir, settings);
                   },
                   verbosity);
}

int Run_Sweep_Command(const Sweep_Options& o, const Verbosity& verbosity) {
  std::vector<double> rates;
  std::string error;
  if (!Parse_Rates(o.rates, rates, error) ||
      (o.codec_given && !Parse_Word("--codec", o.codec, KINDS, error))) {
    Refuse("sweep", error);
    return EXIT_USAGE;
  }
  Encode_Settings settings;
  settings.codec = o.codec;
  settings.threads = std::max(1, pyra_apps::Threads_Setting());
  return Run_Sweep(o.input, rates, settings, o.plot, verbosity);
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

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"pyra: embedded wavelet image coding of PNG, PNM and TIFF images",
               "pyra"};
  app.footer(EXAMPLES);
  app.require_subcommand(1);
  app.fallthrough();  // -q and -v after the subcommand too
  app.set_version_flag("--version", std::string("pyra ") + pyra_version());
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

  if (pyra_apps::Threads_Setting() < 0) {
    std::fprintf(stderr, "pyra: %s\n", pyra_apps::THREADS_REFUSAL);
    return EXIT_USAGE;
  }
  // One line for every error the parser finds.
  app.failure_message([](const CLI::App*, const CLI::Error& error) {
    return "pyra: " + Printable(error.what()) + " (pyra --help)\n";
  });
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    int status = app.exit(error);  // prints help, version or the error
    return status == 0 ? EXIT_OK : EXIT_USAGE;
  }
  Handle_Ending_Signals();
  Verbosity verbosity;
  verbosity.quiet = common.quiet > 0;
  verbosity.verbose = common.verbose > 0 && !verbosity.quiet;

  std::string error;
  encode_options.given = Given_Options(encode);
  decode_options.given = Given_Options(decode);
  if (*info && info->count("--kind") &&
      !Parse_Word("--kind", info_options.kind, KINDS, error))
    return Refuse("info", error), EXIT_USAGE;
  if (*encode) return Run_Encode(encode_options, verbosity);
  if (*decode) return Run_Decode(decode_options, verbosity);
  if (*info) return Run_Info(info_options.files, info_options.kind, info_options.json);
  if (*compare) return Run_Compare(compare_options.first, compare_options.second);
  (void)sweep;
  sweep_options.codec_given = sweep->count("--codec") > 0;
  return Run_Sweep_Command(sweep_options, verbosity);
}
