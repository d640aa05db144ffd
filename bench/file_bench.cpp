// What tiling costs: a pyra file against a single stream of the same image,
// through the C API. For scripts/bench_file.sh, which tabulates its lines.
//
//   file_bench RAW LINES PIXELS PEL_BYTES [--tiles 256,1024] [--rates 1,2]
//              [--prefixes 8,4,2] [--threads N] [--time RUNS]
//
// RAW is headerless: PEL_BYTES 1 or 2 for grey (2: most significant byte
// first), 3 for colour. Prints tab-separated lines (tile 0 is the single
// stream, left out when a side is beyond what one stream takes):
//   lossless TILE BYTES BPP                       grey only
//   head     TILE BYTES                           the file's head and table
//   rate     TILE RATE BYTES PSNR                 coded at RATE, decoded whole
//   prefix   TILE DIVISOR BYTES PSNR SINGLE_PSNR  the lossless file's first
//            1/DIVISOR, and the single lossless stream cut at as many bytes
// With --time, nothing of that: the library's own time instead, without
// reading or writing image files, lossless and at each rate, on one thread
// and on N (median and shortest wall seconds of RUNS calls):
//   time     TILE RATE THREADS encode|decode MEDIAN SHORTEST
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pyra/pyra.h"

namespace {

struct Image {
  int lines = 0, pixels = 0, channels = 1, bytes_per_sample = 1;
  std::vector<uint8_t> samples;  // 2-byte samples in host order
};

struct Settings {
  std::vector<int> tiles{256, 512, 1024, 2048};
  std::vector<double> rates{0.25, 0.5, 1, 2};
  std::vector<int> divisors{8, 4, 2};
  int threads = 1;
  int timed_runs = 0;  // 0: measure quality
};

// A buffer the library allocated.
struct Coded {
  uint8_t* data = nullptr;
  size_t size = 0;
  Coded() = default;
  Coded(const Coded&) = delete;
  Coded& operator=(const Coded&) = delete;
  ~Coded() { pyra_free(data); }
};

[[noreturn]] void Quit(const std::string& message) {
  std::fprintf(stderr, "file_bench: %s\n", message.c_str());
  std::exit(1);
}

void Check(pyra_status status, const pyra_error& error, const char* what) {
  if (status != PYRA_OK) Quit(std::string(what) + ": " + error.message);
}

Image Read_Raw(const char* path, int lines, int pixels, int pel_bytes) {
  Image image;
  image.lines = lines;
  image.pixels = pixels;
  image.channels = pel_bytes == 3 ? 3 : 1;
  image.bytes_per_sample = pel_bytes == 2 ? 2 : 1;
  image.samples.resize(static_cast<size_t>(lines) * pixels * pel_bytes);
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) Quit(std::string("cannot open ") + path);
  const size_t got =
      std::fread(image.samples.data(), 1, image.samples.size(), file);
  std::fclose(file);
  if (got != image.samples.size())
    Quit(std::string(path) + " is shorter than the size given");
  if (pel_bytes == 2)  // most significant byte first to host order
    for (size_t i = 0; i < image.samples.size(); i += 2) {
      const uint16_t wide =
          static_cast<uint16_t>(image.samples[i] << 8 | image.samples[i + 1]);
      std::memcpy(&image.samples[i], &wide, 2);
    }
  return image;
}

bool Fits_One_Stream(const Image& image) {
  return image.lines <= PYRA_MAX_SIDE && image.pixels <= PYRA_MAX_SIDE;
}

// tile 0: a single stream of the image's kind.
void Encode(const Image& image, int tile, double rate, int threads,
            Coded& out) {
  pyra_encode_options options;
  pyra_encode_options_init(&options);
  options.rate = rate;
  options.threads = threads;
  options.tile = tile;
  pyra_error error{};
  pyra_status status;
  if (tile > 0)
    status = pyra_file_encode(image.samples.data(), image.lines, image.pixels,
                              image.channels, image.bytes_per_sample, &options,
                              &out.data, &out.size, &error);
  else if (image.channels == 3)
    status = pyra_encode_colour(image.samples.data(), image.lines, image.pixels,
                                &options, &out.data, &out.size, &error);
  else
    status = pyra_encode_grey(image.samples.data(), image.lines, image.pixels,
                              image.bytes_per_sample, &options, &out.data,
                              &out.size, &error);
  Check(status, error, "encoding");
}

// PSNR of the first `size` bytes decoded as pyra_decode reads a buffer by
// default (the whole image, not `partial`); threads never change the image.
double Decoded_Psnr(const Image& image, const uint8_t* data, size_t size,
                    int threads) {
  pyra_decode_options options;
  pyra_decode_options_init(&options);
  options.threads = threads;
  pyra_image decoded{};
  pyra_error error{};
  Check(pyra_decode(data, size, &options, &decoded, &error), error, "decoding");
  double psnr = 0;
  const pyra_status status = pyra_psnr(
      image.samples.data(), decoded.samples, image.lines, image.pixels,
      image.channels, image.bytes_per_sample, &psnr, &error);
  pyra_free(decoded.samples);
  Check(status, error, "measuring");
  return psnr;
}

void Print_Psnr(double psnr) {
  if (std::isinf(psnr))
    std::printf("\tinf");
  else
    std::printf("\t%.3f", psnr);
}

double Bpp(const Image& image, size_t bytes) {
  return 8.0 * bytes / (static_cast<double>(image.lines) * image.pixels);
}

void Measure_Rates(const Image& image, int tile, const Settings& settings) {
  for (double rate : settings.rates) {
    Coded coded;
    Encode(image, tile, rate, settings.threads, coded);
    std::printf("rate\t%d\t%g\t%zu", tile, rate, coded.size);
    Print_Psnr(Decoded_Psnr(image, coded.data, coded.size, settings.threads));
    std::printf("\n");
    std::fflush(stdout);
  }
}

void Measure_Head(const Coded& file, int tile) {
  pyra_file_info info;
  pyra_error error{};
  Check(pyra_file_info_read(file.data, file.size, &info, &error), error,
        "reading the head");
  std::printf("head\t%d\t%llu\n", tile,
              static_cast<unsigned long long>(info.header_bytes));
}

// The lossless file, its prefixes and the single stream cut at as many
// bytes (`single` may be empty when the image is beyond one stream).
void Measure_Lossless(const Image& image, int tile, const Coded& single,
                      const Settings& settings) {
  Coded file;
  Encode(image, tile, 0, settings.threads, file);
  if (!std::isinf(Decoded_Psnr(image, file.data, file.size, settings.threads)))
    Quit("a lossless file did not decode to its image");
  std::printf("lossless\t%d\t%zu\t%.4f\n", tile, file.size,
              Bpp(image, file.size));
  Measure_Head(file, tile);
  for (int divisor : settings.divisors) {
    const size_t bytes = file.size / divisor;
    std::printf("prefix\t%d\t%d\t%zu", tile, divisor, bytes);
    Print_Psnr(Decoded_Psnr(image, file.data, bytes, settings.threads));
    if (single.size > 0)
      Print_Psnr(Decoded_Psnr(image, single.data, std::min(bytes, single.size),
                              settings.threads));
    std::printf("\n");
    std::fflush(stdout);
  }
}

double Seconds_Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

void Print_Times(int tile, double rate, int threads, const char* step,
                 std::vector<double>& seconds) {
  std::sort(seconds.begin(), seconds.end());
  std::printf("time\t%d\t%g\t%d\t%s\t%.4f\t%.4f\n", tile, rate, threads, step,
              seconds[seconds.size() / 2], seconds.front());
  std::fflush(stdout);
}

// Encoding and decoding alone, one thread and `threads` taking turns so
// that a change of the machine's load touches both alike.
void Time_Coding(const Image& image, int tile, double rate,
                 const Settings& settings) {
  std::vector<int> counts{1};
  if (settings.threads > 1) counts.push_back(settings.threads);
  std::vector<std::vector<double>> encode(counts.size()), decode(counts.size());
  for (int run = 0; run < settings.timed_runs; ++run)
    for (size_t c = 0; c < counts.size(); ++c) {
      Coded coded;
      auto start = std::chrono::steady_clock::now();
      Encode(image, tile, rate, counts[c], coded);
      encode[c].push_back(Seconds_Since(start));
      pyra_decode_options options;
      pyra_decode_options_init(&options);
      options.threads = counts[c];
      pyra_image decoded{};
      pyra_error error{};
      start = std::chrono::steady_clock::now();
      Check(pyra_decode(coded.data, coded.size, &options, &decoded, &error),
            error, "decoding");
      decode[c].push_back(Seconds_Since(start));
      pyra_free(decoded.samples);
    }
  for (size_t c = 0; c < counts.size(); ++c) {
    Print_Times(tile, rate, counts[c], "encode", encode[c]);
    Print_Times(tile, rate, counts[c], "decode", decode[c]);
  }
}

void Time_All(const Image& image, const Settings& settings) {
  std::vector<double> rates{0};
  rates.insert(rates.end(), settings.rates.begin(), settings.rates.end());
  for (int tile : settings.tiles)
    for (double rate : rates) Time_Coding(image, tile, rate, settings);
}

void Measure(const Image& image, const Settings& settings) {
  const bool lossless = image.channels == 1;
  Coded single;
  if (Fits_One_Stream(image)) {
    if (lossless) {
      Encode(image, 0, 0, settings.threads, single);
      std::printf("lossless\t0\t%zu\t%.4f\n", single.size,
                  Bpp(image, single.size));
    }
    Measure_Rates(image, 0, settings);
  }
  for (int tile : settings.tiles) {
    if (lossless) Measure_Lossless(image, tile, single, settings);
    Measure_Rates(image, tile, settings);
  }
}

template <typename T>
std::vector<T> List_Of(const char* text) {
  std::vector<T> values;
  for (const char* at = text; *at;) {
    char* end = nullptr;
    const double value = std::strtod(at, &end);
    if (end == at || !(value >= 0)) Quit(std::string("bad list: ") + text);
    values.push_back(static_cast<T>(value));
    at = *end == ',' ? end + 1 : end;
    if (*end != ',' && *end != '\0') Quit(std::string("bad list: ") + text);
  }
  return values;
}

int Whole(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 1 || value > PYRA_FILE_MAX_SIDE)
    Quit(std::string("not a size: ") + text);
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc % 2 == 0)
    Quit(
        "usage: file_bench RAW LINES PIXELS PEL_BYTES [--tiles LIST] "
        "[--rates LIST] [--prefixes LIST] [--threads N] [--time RUNS]");
  const int pel_bytes = Whole(argv[4]);
  if (pel_bytes > 3) Quit("PEL_BYTES is 1, 2 or 3");
  Settings settings;
  for (int i = 5; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--tiles")
      settings.tiles = List_Of<int>(argv[i + 1]);
    else if (option == "--rates")
      settings.rates = List_Of<double>(argv[i + 1]);
    else if (option == "--prefixes")
      settings.divisors = List_Of<int>(argv[i + 1]);
    else if (option == "--threads")
      settings.threads = Whole(argv[i + 1]);
    else if (option == "--time")
      settings.timed_runs = Whole(argv[i + 1]);
    else
      Quit("unknown option " + option);
  }
  const Image image =
      Read_Raw(argv[1], Whole(argv[2]), Whole(argv[3]), pel_bytes);
  if (settings.timed_runs > 0)
    Time_All(image, settings);
  else
    Measure(image, settings);
  return 0;
}
