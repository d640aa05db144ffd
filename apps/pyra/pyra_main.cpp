// pyra: the everyday command over the codec library. Reads and writes PNG,
// PNM, TIFF and raw images (image_files.h), codes them in memory with the
// library (pyra/pyra.h) and writes every output whole or not at all
// (safe_output.h).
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
#include "reports.h"
#include "safe_output.h"
#include "thread_setting.h"

namespace {

using namespace pyra_cli;

// Output detail: -q errors only, default one line per file, -v stage times.
struct Common_Options {
  int quiet = 0;
  int verbose = 0;
};

struct Encode_Options {
  std::vector<std::string> files;  // IN OUT, or IN... with --out-dir
  std::string out_dir;
  double rate = 0;
  bool lossless = false;
  std::string codec;  // grey, colour, plain; empty: from the image
  int smoothing = 0;
  std::string size;   // raw: LINESxPIXELS
  int bytes = 0;      // raw: 1, 2 or 3
  bool drop_alpha = false;
  unsigned jobs = 0;
};

struct Decode_Options {
  std::vector<std::string> files;
  std::string out_dir;
  std::string format = "png";  // of the outputs written into --out-dir
  double rate = 0;
  int reduce = 0;
  std::string kind;  // grey, colour, plain; empty: extension, then header
  unsigned jobs = 0;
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
  std::string plot;
};

// "LINESxPIXELS", each 1 to 8192.
bool Parse_Size(const std::string& text, int& lines, int& pixels) {
  int used = 0;
  if (std::sscanf(text.c_str(), "%dx%d%n", &lines, &pixels, &used) != 2 ||
      used != static_cast<int>(text.size()))
    return false;
  return lines >= 1 && pixels >= 1 && lines <= pyra_files::MAX_SIDE &&
         pixels <= pyra_files::MAX_SIDE;
}

// "FIRST:LAST:STEP" with 0 < FIRST <= LAST and STEP > 0, at most 1000
// rates; the last one is kept even when the steps pass it by rounding.
bool Parse_Rates(const std::string& text, std::vector<double>& rates) {
  double first, last, step;
  int used = 0;
  if (std::sscanf(text.c_str(), "%lf:%lf:%lf%n", &first, &last, &step,
                  &used) != 3 ||
      used != static_cast<int>(text.size()) || !(first > 0) ||
      !(last >= first) || !(step > 0) || (last - first) / step > 1000)
    return false;
  rates.clear();
  for (int i = 0; first + i * step <= last + step * 1e-9; ++i)
    rates.push_back(first + i * step);
  return true;
}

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

void Add_Kind(CLI::App* command, std::string& kind) {
  command->add_option("--kind", kind, "Kind of the coded files")
      ->check(CLI::IsMember({"grey", "colour", "plain"}));
}

void Add_Jobs(CLI::App* command, unsigned& jobs) {
  jobs = static_cast<unsigned>(std::max(1, pyra_apps::Threads_Setting()));
  command->add_option("-j,--jobs", jobs,
                      "Files coded at once, or one file's threads "
                      "(default: PYRA_THREADS, or every core)")
      ->check(CLI::Range(1u, 256u))
      ->capture_default_str();
}

CLI::App* Add_Encode(CLI::App& app, Encode_Options& o) {
  CLI::App* encode = app.add_subcommand(
      "encode", "Code PNG, PNM, TIFF or raw images (IN OUT, or IN... --out-dir)");
  encode->add_option("files", o.files, "IN OUT, or inputs with --out-dir")
      ->required();
  encode->add_option("--out-dir", o.out_dir, "Folder of a batch's outputs");
  CLI::Option* rate =
      encode->add_option("--rate", o.rate, "Bits per pixel")
          ->check(CLI::PositiveNumber);
  encode->add_flag("--lossless", o.lossless, "Lossless (grey only)")
      ->excludes(rate);
  encode->add_option("--codec", o.codec, "Codec; default from the image")
      ->check(CLI::IsMember({"grey", "colour", "plain"}));
  encode->add_option("--smoothing", o.smoothing, "Smoothing of grey and plain")
      ->check(CLI::Range(0, 7));
  CLI::Option* size =
      encode->add_option("--size", o.size, "Raw input: LINESxPIXELS");
  encode->add_option("--bytes", o.bytes, "Raw input: 1, 2 (big-endian) or 3 (RGB)")
      ->check(CLI::IsMember({1, 2, 3}))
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
  decode->add_option("--format", o.format, "Format of a batch's outputs")
      ->check(CLI::IsMember({"png", "pnm", "tif", "raw"}));
  decode->add_option("--rate", o.rate, "Bits per pixel; 0: the whole file")
      ->check(CLI::NonNegativeNumber);
  decode->add_option("--reduce", o.reduce,
                     "Skip the N finest levels: 2^N times smaller each side")
      ->check(CLI::Range(0, 8));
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
  sweep->add_option("--codec", o.codec, "Codec; default from the image")
      ->check(CLI::IsMember({"grey", "colour", "plain"}));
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

int Run_Encode(const Encode_Options& o, const Verbosity& verbosity) {
  Encode_Settings settings;
  settings.rate = o.rate;
  settings.lossless = o.lossless;
  settings.codec = o.codec;
  settings.smoothing = o.smoothing;
  settings.drop_alpha = o.drop_alpha;
  if (!o.size.empty()) {
    if (!Parse_Size(o.size, settings.raw_layout.lines, settings.raw_layout.pixels)) {
      std::fprintf(stderr, "pyra encode: --size must be LINESxPIXELS, 1 to 8192 each\n");
      return EXIT_USAGE;
    }
    settings.raw = true;
    settings.raw_layout.bytes = o.bytes ? o.bytes : 1;
  }
  if (!Split_Files("encode", o.files, o.out_dir)) return EXIT_USAGE;
  if (o.out_dir.empty()) {
    settings.threads = static_cast<int>(o.jobs);
    Outcome outcome = Encode_File(o.files[0], o.files[1], "", settings);
    Report("encode", outcome, verbosity);
    return outcome.status;
  }
  return Run_Batch("encode", "coded", o.files, o.jobs,
                   [&](const std::string& input) {
                     return Encode_File(input, "", o.out_dir, settings);
                   },
                   verbosity);
}

int Run_Decode(const Decode_Options& o, const Verbosity& verbosity) {
  Decode_Settings settings;
  settings.rate = o.rate;
  settings.reduce = o.reduce;
  settings.kind = o.kind;
  settings.batch_format = pyra_files::Format_Of_Name("." + o.format);
  if (!Split_Files("decode", o.files, o.out_dir)) return EXIT_USAGE;
  if (o.out_dir.empty()) {
    settings.threads = static_cast<int>(o.jobs);
    Outcome outcome = Decode_File(o.files[0], o.files[1], "", settings);
    Report("decode", outcome, verbosity);
    return outcome.status;
  }
  return Run_Batch("decode", "decoded", o.files, o.jobs,
                   [&](const std::string& input) {
                     return Decode_File(input, "", o.out_dir, settings);
                   },
                   verbosity);
}

// An interrupted run leaves no temporary file behind.
extern "C" void On_Signal(int signal) {
  pyra_files::Remove_Pending_Outputs();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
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
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    int status = app.exit(error);  // prints help, version or the error
    return status == 0 ? EXIT_OK : EXIT_USAGE;
  }
  std::signal(SIGINT, On_Signal);
  std::signal(SIGTERM, On_Signal);
  std::signal(SIGHUP, On_Signal);
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe is a write error, status 3
  Verbosity verbosity;
  verbosity.quiet = common.quiet > 0;
  verbosity.verbose = common.verbose > 0 && !verbosity.quiet;

  if (*encode) return Run_Encode(encode_options, verbosity);
  if (*decode) return Run_Decode(decode_options, verbosity);
  if (*info) return Run_Info(info_options.files, info_options.kind, info_options.json);
  if (*compare) return Run_Compare(compare_options.first, compare_options.second);
  std::vector<double> rates;
  if (!Parse_Rates(sweep_options.rates, rates)) {
    std::fprintf(stderr, "pyra sweep: --rates must be FIRST:LAST:STEP, 0 < FIRST <= LAST\n");
    return EXIT_USAGE;
  }
  Encode_Settings settings;
  settings.codec = sweep_options.codec;
  settings.threads = std::max(1, pyra_apps::Threads_Setting());
  (void)sweep;
  return Run_Sweep(sweep_options.input, rates, settings, sweep_options.plot, verbosity);
}
