// pyra: the everyday command over the codec library. Reads and writes PNG,
// PNM, TIFF and raw images (image_files.h), codes them in memory with the
// library (pyra/pyra.h) and writes every output whole or not at all
// (safe_output.h).
//
// Exit statuses: 0 ok, 1 usage, 2 bad input or coded file, 3 I/O.
//
// Skeleton: the arguments of every subcommand are parsed and checked; the
// runs that need the library are still to be wired.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "image_files.h"
#include "safe_output.h"

namespace {

enum Exit_Status { EXIT_OK = 0, EXIT_USAGE = 1, EXIT_BAD_INPUT = 2, EXIT_IO = 3 };

int Exit_Of(pyra_files::Status status) {
  switch (status) {
    case pyra_files::Status::ok: return EXIT_OK;
    case pyra_files::Status::usage: return EXIT_USAGE;
    case pyra_files::Status::bad_input: return EXIT_BAD_INPUT;
    default: return EXIT_IO;
  }
}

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
  jobs = std::max(1u, std::thread::hardware_concurrency());
  command->add_option("-j,--jobs", jobs, "Files coded at once")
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

int Not_Yet(const char* command) {
  std::fprintf(stderr, "pyra %s: not available in this build yet\n", command);
  return EXIT_USAGE;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"pyra: embedded wavelet image coding of PNG, PNM and TIFF images",
               "pyra"};
  app.footer(EXAMPLES);
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("pyra ") + "1.0.0");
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

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    int status = app.exit(error);  // prints help, version or the error
    return status == 0 ? EXIT_OK : EXIT_USAGE;
  }

  if (*encode) {
    int lines = 0, pixels = 0;
    if (!encode_options.size.empty() &&
        !Parse_Size(encode_options.size, lines, pixels)) {
      std::fprintf(stderr, "pyra encode: --size must be LINESxPIXELS, 1 to 8192 each\n");
      return EXIT_USAGE;
    }
    return Not_Yet("encode");
  }
  if (*decode) return Not_Yet("decode");
  if (*info) return Not_Yet("info");
  if (*compare) return Not_Yet("compare");
  if (*sweep) {
    std::vector<double> rates;
    if (!Parse_Rates(sweep_options.rates, rates)) {
      std::fprintf(stderr, "pyra sweep: --rates must be FIRST:LAST:STEP, 0 < FIRST <= LAST\n");
      return EXIT_USAGE;
    }
    return Not_Yet("sweep");
  }
  (void)Exit_Of;
  return EXIT_OK;
}
