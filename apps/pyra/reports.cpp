#include "reports.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "safe_output.h"

namespace pyra_cli {

namespace {

using pyra_files::Image;

struct Difference {
  double mse = 0;
  double psnr = INFINITY;  // of identical images
  unsigned largest = 0;
};

Difference Difference_Of(const Image& a, const Image& b) {
  Difference difference;
  double sum = 0;
  const size_t count = a.Sample_Count();
  for (size_t i = 0; i < count; ++i) {
    int delta = static_cast<int>(a.Sample(i)) - static_cast<int>(b.Sample(i));
    unsigned size = static_cast<unsigned>(std::abs(delta));
    if (size > difference.largest) difference.largest = size;
    sum += static_cast<double>(delta) * delta;
  }
  difference.mse = count ? sum / count : 0;
  const double peak = a.bits == 16 ? 65535.0 : 255.0;
  if (difference.mse > 0)
    difference.psnr = 10 * std::log10(peak * peak / difference.mse);
  return difference;
}

std::string Shape_Of(const Image& image) {
  return std::to_string(image.lines) + " x " + std::to_string(image.pixels) +
         ", " + std::to_string(image.channels) + " channel" +
         (image.channels > 1 ? "s" : "") + ", " + std::to_string(image.bits) +
         "-bit";
}

std::string Json_String(const std::string& text) {
  std::string quoted = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      quoted += escaped;
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return quoted + "\"";
}

struct Freed {
  void operator()(void* pointer) const { pyra_free(pointer); }
};

// Decodes the whole file to learn whether it holds all it was coded with.
bool Is_Complete(const std::vector<uint8_t>& bytes, const pyra_header& header,
                 std::string& error) {
  pyra_decode_options options;
  pyra_decode_options_init(&options);
  options.kind = header.kind;
  pyra_image image{};
  pyra_error failure{};
  if (pyra_decode(bytes.data(), bytes.size(), &options, &image, &failure) !=
      PYRA_OK) {
    error = failure.message;
    return false;
  }
  std::unique_ptr<void, Freed> owned(image.samples);
  return image.complete != 0;
}

int Info_Of(const std::string& path, const std::string& kind, bool json) {
  std::vector<uint8_t> bytes;
  pyra_files::Result read = pyra_files::Read_File(path, bytes);
  if (!read) {
    std::fprintf(stderr, "pyra info: %s\n", read.message.c_str());
    return Exit_Of(read.status);
  }
  pyra_header header{};
  Outcome outcome = Read_Coded_Header(path, bytes, kind, header);
  if (outcome.status) {
    std::fprintf(stderr, "pyra info: %s\n", outcome.error.c_str());
    return outcome.status;
  }
  std::string corrupt;
  const bool complete = Is_Complete(bytes, header, corrupt);
  const int bytes_per_pixel = header.bytes_per_sample * header.channels;
  const double rate = Rate_Of(bytes.size(), header.lines, header.pixels);
  // A greyscale stream coded at a rate is a prefix of the lossless one.
  const std::string state =
      !corrupt.empty() ? "corrupt: " + corrupt
      : complete       ? "complete"
      : header.kind == PYRA_GREY ? "short of lossless (coded at a rate or cut)"
                                 : "cut short";
  const std::string levels = header.levels > 0
                                 ? std::to_string(header.levels) : "null";
  if (json) {
    std::printf(
        "{\"file\": %s, \"kind\": \"%s\", \"lines\": %d, \"pixels\": %d, "
        "\"bytes_per_pixel\": %d, \"coded_bytes\": %zu, \"rate\": %.4f, "
        "\"levels\": %s, \"smoothing\": %d, \"complete\": %s%s}\n",
        Json_String(path).c_str(), Kind_Word(header.kind), header.lines,
        header.pixels, bytes_per_pixel, bytes.size(), rate, levels.c_str(),
        header.smoothing, complete ? "true" : "false",
        corrupt.empty() ? "" : (", \"error\": " + Json_String(corrupt)).c_str());
  } else {
    std::printf(
        "%s: %s, %d x %d, %d byte%s/pixel, %zu bytes, %.3f bits/pixel, "
        "%s%ssmoothing %d, %s\n",
        path.c_str(), Kind_Word(header.kind), header.lines, header.pixels,
        bytes_per_pixel, bytes_per_pixel > 1 ? "s" : "", bytes.size(), rate,
        header.levels > 0 ? levels.c_str() : "",
        header.levels > 0 ? " levels, " : "", header.smoothing, state.c_str());
  }
  return corrupt.empty() ? EXIT_OK : EXIT_BAD_INPUT;
}

// Draws the curve with gnuplot into a temporary file, then writes it to
// `plot` whole.
Outcome Plot(const std::vector<double>& rates, const std::vector<double>& psnrs,
             const std::string& title, const std::string& plot) {
  char dir_pattern[] = "/tmp/pyra_sweep_XXXXXX";
  if (!mkdtemp(dir_pattern)) return Fail(EXIT_IO, "cannot make a scratch folder");
  const std::string dir = dir_pattern;
  const std::string data = dir + "/curve.dat", script = dir + "/curve.gp",
                    image = dir + "/curve.png";
  FILE* points = std::fopen(data.c_str(), "w");
  FILE* commands = std::fopen(script.c_str(), "w");
  if (points && commands) {
    for (size_t i = 0; i < rates.size(); ++i)
      if (std::isfinite(psnrs[i])) std::fprintf(points, "%.6f %.6f\n", rates[i], psnrs[i]);
    std::fprintf(commands,
                 "set terminal pngcairo size 800,560\n"
                 "set output '%s'\n"
                 "set xlabel 'bits per pixel'\nset ylabel 'PSNR (dB)'\n"
                 "set grid\nset key bottom right\n"
                 "plot '%s' using 1:2 with linespoints title '%s'\n",
                 image.c_str(), data.c_str(), title.c_str());
  }
  if (points) std::fclose(points);
  if (commands) std::fclose(commands);
  const std::string command = "gnuplot '" + script + "' 2>/dev/null";
  int status = std::system(command.c_str());
  Outcome outcome;
  std::vector<uint8_t> bytes;
  if (status != 0 || !pyra_files::Read_File(image, bytes)) {
    outcome = Fail(EXIT_IO, plot + ": gnuplot could not draw the curve (install "
                                   "gnuplot, Debian's gnuplot-nox)");
  } else {
    pyra_files::Result written = pyra_files::Write_Output(plot, bytes);
    if (!written) outcome = Fail(Exit_Of(written.status), written.message);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
  return outcome;
}

// Title of the plot: the file's name without quotes gnuplot would end at.
std::string Plot_Title(const std::string& input, pyra_kind kind) {
  std::string title = Stem_Of(input) + " (" + Kind_Word(kind) + ")";
  for (char& c : title)
    if (c == '\'' || c == '\\') c = '_';
  return title;
}

}  // namespace

int Run_Info(const std::vector<std::string>& files, const std::string& kind,
             bool json) {
  int worst = EXIT_OK;
  for (const std::string& file : files) worst = std::max(worst, Info_Of(file, kind, json));
  return worst;
}

int Run_Compare(const std::string& first, const std::string& second) {
  Image a, b;
  for (auto [path, image] : {std::pair{&first, &a}, std::pair{&second, &b}}) {
    pyra_files::Result read = pyra_files::Read_Image_File(*path, *image);
    if (!read) {
      std::fprintf(stderr, "pyra compare: %s\n", read.message.c_str());
      return Exit_Of(read.status);
    }
  }
  if (a.lines != b.lines || a.pixels != b.pixels || a.channels != b.channels ||
      a.bits != b.bits) {
    std::fprintf(stderr, "pyra compare: the images differ in shape: %s is %s, %s is %s\n",
                 first.c_str(), Shape_Of(a).c_str(), second.c_str(),
                 Shape_Of(b).c_str());
    return EXIT_BAD_INPUT;
  }
  Difference difference = Difference_Of(a, b);
  if (difference.mse == 0)
    std::printf("identical: MSE 0, PSNR inf dB, largest difference 0\n");
  else
    std::printf("MSE %.4f, PSNR %.2f dB, largest difference %u\n",
                difference.mse, difference.psnr, difference.largest);
  return EXIT_OK;
}

int Run_Sweep(const std::string& input, const std::vector<double>& rates,
              Encode_Settings settings, const std::string& plot,
              const Verbosity& verbosity) {
  Prepared prepared;
  pyra_files::Result read = pyra_files::Read_Image_File(input, prepared.image);
  if (!read) {
    std::fprintf(stderr, "pyra sweep: %s\n", read.message.c_str());
    return Exit_Of(read.status);
  }
  settings.rate = rates.back();
  Outcome outcome = Prepare_For_Codec(input, "", settings, prepared);
  std::vector<uint8_t> coded;
  if (!outcome.status)
    outcome = Encode_Prepared(prepared, settings.smoothing, settings.threads, coded);
  pyra_header header{};
  if (!outcome.status)
    outcome = Read_Coded_Header(input, coded, Kind_Word(prepared.kind), header);
  Report("sweep", outcome, verbosity);
  if (outcome.status) return outcome.status;

  std::printf("# %s, %s codec, %d x %d\n# %8s %10s %10s %9s\n", input.c_str(),
              Kind_Word(prepared.kind), prepared.image.lines,
              prepared.image.pixels, "rate", "bytes", "bpp", "PSNR dB");
  std::vector<double> psnrs;
  Decode_Settings decode;
  decode.threads = settings.threads;
  for (double rate : rates) {
    decode.rate = rate;
    Image decoded;
    size_t used = 0;
    Outcome step = Decode_Bytes(input, coded, header, decode, decoded, used);
    if (step.status) {
      Report("sweep", step, verbosity);
      return step.status;
    }
    psnrs.push_back(Difference_Of(prepared.image, decoded).psnr);
    std::printf("  %8.4f %10zu %10.4f %9.3f\n", rate, used,
                Rate_Of(used, header.lines, header.pixels), psnrs.back());
  }
  std::fflush(stdout);
  if (plot.empty()) return EXIT_OK;
  outcome = Plot(rates, psnrs, Plot_Title(input, prepared.kind), plot);
  Report("sweep", outcome, verbosity);
  return outcome.status;
}

}  // namespace pyra_cli
