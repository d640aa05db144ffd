// The seams of a pyra file's tiles at low rates: the reader smooths them
// away (the blockiness at tile edges falls to that of the tiles' middles),
// leaves exact and finely decoded tiles as they are, and a region, reduced
// or not, at any rate, prefix or thread count, is still the crop of the
// whole decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/api_support.h"
#include "pyra/pyra.h"

namespace {

using pyra_test::Camera;
using pyra_test::Coded;
using pyra_test::Crop;
using pyra_test::Encode_File;

// A pyra file at `rate` in tiles of `tile`.
std::vector<uint8_t> Encode_At(const std::vector<uint8_t>& samples, int lines,
                               int pixels, int channels, double rate,
                               int tile) {
  pyra_encode_options options = pyra_test::At_Rate(rate);
  options.tile = tile;
  return Encode_File(samples, lines, pixels, channels, 1, options);
}

struct Options {
  int smooth = 1, reduce = 0, threads = 1, partial = 0;
  double rate = 0;
  int x = 0, y = 0, width = 0, height = 0;
};

struct Image {
  std::vector<uint8_t> samples;
  int lines = 0, pixels = 0;
  size_t bytes_used = 0;
};

Image Decode(const std::vector<uint8_t>& file, size_t size, const Options& o) {
  pyra_decode_options options;
  pyra_decode_options_init(&options);
  options.smooth_edges = o.smooth;
  options.reduce = o.reduce;
  options.threads = o.threads;
  options.partial = o.partial;
  options.rate = o.rate;
  options.region_x = o.x;
  options.region_y = o.y;
  options.region_width = o.width;
  options.region_height = o.height;
  pyra_image image{};
  pyra_error error{};
  Image out;
  EXPECT_EQ(pyra_decode(file.data(), size, &options, &image, &error), PYRA_OK)
      << error.message;
  if (image.samples == nullptr) return out;
  const uint8_t* s = static_cast<const uint8_t*>(image.samples);
  out.samples.assign(s, s + image.size);
  out.lines = image.lines;
  out.pixels = image.pixels;
  out.bytes_used = image.bytes_used;
  pyra_free(image.samples);
  return out;
}

// Mean absolute difference across the pixel pairs that straddle the tile
// edges, over the same across the lines in the middle of the tiles: the
// wavelets' own grid lines fall on both alike, so about 1 shows no seam.
double Blockiness(const std::vector<uint8_t>& s, int lines, int pixels,
                  int channels, int tile) {
  double sum[2] = {0, 0};
  long count[2] = {0, 0};
  auto pair = [&](size_t a, size_t b, int where) {
    for (int c = 0; c < channels; ++c) {
      sum[where] += std::abs(s[a * channels + c] - s[b * channels + c]);
      ++count[where];
    }
  };
  for (int at = tile / 2; at < std::max(lines, pixels); at += tile / 2) {
    const int where = at % tile == 0 ? 0 : 1;
    for (int i = 0; i < lines && at < pixels; ++i)
      pair(static_cast<size_t>(i) * pixels + at - 1,
           static_cast<size_t>(i) * pixels + at, where);
    for (int j = 0; j < pixels && at < lines; ++j)
      pair(static_cast<size_t>(at - 1) * pixels + j,
           static_cast<size_t>(at) * pixels + j, where);
  }
  return sum[0] / count[0] / (sum[1] / count[1]);
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
            int lines, int pixels, int channels) {
  double psnr = 0;
  EXPECT_EQ(
      pyra_psnr(a.data(), b.data(), lines, pixels, channels, 1, &psnr, nullptr),
      PYRA_OK);
  return psnr;
}

// The camera photograph, in colour tinted a little more in each channel.
std::vector<uint8_t> Tinted_Camera(int channels) {
  const std::vector<uint8_t> camera = Camera();
  std::vector<uint8_t> out(camera.size() * channels);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<uint8_t>(std::min(
        255, camera[i / channels] + static_cast<int>(i % channels) * 20));
  return out;
}

// Photographs of 512 x 512 in tiles of 256 at low rates show their seams;
// smoothed, their edges differ from the tiles' middles nearly as the
// original's do, and the PSNR does not fall.
TEST(TileEdges, SeamsOfLowRatesAreSmoothedAway) {
  const struct Case {
    const char* what;
    int channels;
    double rate;
  } cases[] = {{"grey at 0.15", 1, 0.15},
               {"grey at 0.4", 1, 0.4},
               {"colour at 0.3", 3, 0.3}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> samples = Tinted_Camera(c.channels);
    const std::vector<uint8_t> file =
        Encode_At(samples, 512, 512, c.channels, c.rate, 256);
    Options exact;
    exact.smooth = 0;
    const Image seams = Decode(file, file.size(), exact);
    const Image smoothed = Decode(file, file.size(), Options());
    const double original = Blockiness(samples, 512, 512, c.channels, 256);
    const double before = Blockiness(seams.samples, 512, 512, c.channels, 256);
    const double after =
        Blockiness(smoothed.samples, 512, 512, c.channels, 256);
    EXPECT_GT(before, 1.4 * original) << c.what;  // the seams show
    // Most of what the seams add goes (detail that hides a seam keeps it).
    EXPECT_LT(after - original, 0.4 * (before - original)) << c.what;
    EXPECT_GT(after, 0.7 * original) << c.what;  // no flat band instead
    EXPECT_GT(Psnr(samples, smoothed.samples, 512, 512, c.channels),
              Psnr(samples, seams.samples, 512, 512, c.channels) - 0.02)
        << c.what;
  }
}

// A tile decoded exactly is never changed, so lossless files stay exact
// (here a flat image whose tiles take almost no bytes); from 1.5 bits per
// pixel up nothing changes either.
TEST(TileEdges, ExactAndFineTilesStayAsTheirStreamsDecode) {
  std::vector<uint8_t> flat(300 * 520);
  for (size_t i = 0; i < flat.size(); ++i) flat[i] = i % 520 < 256 ? 90 : 100;
  const std::vector<uint8_t> lossless = Encode_At(flat, 300, 520, 1, 0, 256);
  EXPECT_LT(lossless.size(), 300u * 520 / 64);  // far below 1.5 bpp
  EXPECT_TRUE(Decode(lossless, lossless.size(), Options()).samples == flat);

  const std::vector<uint8_t> camera = Camera();
  const std::vector<uint8_t> fine = Encode_At(camera, 512, 512, 1, 2.5, 256);
  Options exact;
  exact.smooth = 0;
  EXPECT_TRUE(Decode(fine, fine.size(), Options()).samples ==
              Decode(fine, fine.size(), exact).samples);
}

// A region needs the tiles whose edges reach it: it is the crop of the
// whole decode at every reduction, rate, prefix and thread count, and
// reads the neighbouring tiles only when it comes near their edge.
TEST(TileEdges, RegionsAcrossEdgesAreCropsOfTheWholeDecode) {
  const int lines = 600, pixels = 700;  // a last row of 88, column of 188
  const std::vector<uint8_t> camera = Camera();
  std::vector<uint8_t> samples(static_cast<size_t>(lines) * pixels);
  for (int i = 0; i < lines; ++i)
    for (int j = 0; j < pixels; ++j)
      samples[static_cast<size_t>(i) * pixels + j] =
          camera[(i % 512) * 512 + (j < 512 ? j : 1023 - j)];
  const std::vector<uint8_t> file =
      Encode_At(samples, lines, pixels, 1, 0.3, 256);
  const struct Region {
    int x, y, width, height;
  } regions[] = {{250, 10, 12, 12},    {260, 257, 3, 2},   {0, 252, 100, 8},
                 {255, 255, 2, 2},     {508, 500, 10, 10}, {699, 599, 1, 1},
                 {100, 100, 400, 400}, {300, 300, 50, 50}, {516, 254, 2, 4},
                 {260, 510, 1, 4},     {251, 510, 1, 4},   {516, 510, 40, 4}};
  const struct Setting {
    int reduce, threads, partial;
    double rate;
    size_t size;  // of the file given, 0: all of it
  } settings[] = {{0, 1, 0, 0, 0},    {1, 3, 0, 0, 0},    {2, 1, 0, 0, 0},
                  {3, 2, 0, 0, 0},    {0, 2, 0, 0.12, 0}, {1, 1, 0, 0.05, 0},
                  {0, 1, 1, 0, 9000}, {0, 1, 0, 0, 9000}, {6, 1, 0, 0, 0},
                  {7, 1, 0, 0, 0},    {8, 1, 0, 0, 0}};
  for (const Setting& s : settings) {
    Options whole;
    whole.reduce = s.reduce;
    whole.threads = s.threads;
    whole.partial = s.partial;
    whole.rate = s.rate;
    const size_t size = s.size ? s.size : file.size();
    const Image reference = Decode(file, size, whole);
    Options one_thread = whole;
    one_thread.threads = 1;
    EXPECT_TRUE(Decode(file, size, one_thread).samples == reference.samples);
    for (const Region& r : regions) {
      Options part = whole;
      part.x = r.x;
      part.y = r.y;
      part.width = r.width;
      part.height = r.height;
      const Image region = Decode(file, size, part);
      const int x0 = r.x >> s.reduce, y0 = r.y >> s.reduce;
      EXPECT_TRUE(region.samples == Crop(reference.samples, reference.pixels, 1,
                                         x0, y0, region.pixels, region.lines))
          << r.x << "," << r.y << " " << r.width << "x" << r.height
          << " reduce " << s.reduce << " rate " << s.rate << " size " << s.size
          << " partial " << s.partial;
    }
  }
  // Inside one tile, away from its edges, a region reads that tile alone.
  Options middle;
  middle.x = 300, middle.y = 300, middle.width = 50, middle.height = 50;
  Options edge = middle;
  edge.x = 258;
  Options edge_exact = edge;
  edge_exact.smooth = 0;
  EXPECT_EQ(Decode(file, file.size(), middle).bytes_used,
            Decode(file, file.size(), edge_exact).bytes_used);
  EXPECT_GT(Decode(file, file.size(), edge).bytes_used,
            Decode(file, file.size(), edge_exact).bytes_used);
}

}  // namespace
