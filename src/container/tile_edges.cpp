#include "container/tile_edges.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace pyra::container {

namespace {

int Load(const uint8_t* at, int bytes) {
  if (bytes == 1) return *at;
  uint16_t sample;
  std::memcpy(&sample, at, 2);
  return sample;
}

void Store(uint8_t* at, int bytes, int value) {
  if (bytes == 1) {
    *at = static_cast<uint8_t>(value);
  } else {
    const uint16_t sample = static_cast<uint16_t>(value);
    std::memcpy(at, &sample, 2);
  }
}

// a / b (b > 0) rounded to the nearest, halves away from zero, so that a
// rise and a fall across an edge are smoothed alike.
int64_t Rounded_Quotient(int64_t a, int64_t b) {
  return a >= 0 ? (2 * a + b) / (2 * b) : -((2 * -a + b) / (2 * b));
}

// One side of an edge: sample k (0 next to the edge) at position i along
// it is at `base + i * along + k * across` (in bytes); `depth` samples lie
// across the edge on this side.
struct Side {
  uint8_t* base;
  ptrdiff_t along, across;
  int depth;
};

// Samples an edge may change on a side `depth` deep: at most half of them,
// and none of the two next to the tile's other edge, which that edge reads
// (so none in a tile under 3 deep). The edges of a pass are then
// independent of one another and of the order they are taken in.
int Changed_Depth(int depth) {
  return depth < 3 ? 0 : std::min(kEdgeDepth, depth / 2);
}

// The filter at one edge of `positions` samples between sides p and q.
// Every offset is read before any sample changes.
void Smooth_Edge(const Side& p, const Side& q, int positions, int limit,
                 const Sample_Format& format) {
  const int depth = std::min(Changed_Depth(p.depth), Changed_Depth(q.depth));
  if (limit <= 0 || depth == 0 || positions == 0) return;
  const int channels = format.channels, bytes = format.bytes;
  const int top = (1 << format.bits) - 1;
  // The step across the edge, and how much the samples next to it vary on
  // their own sides: where they vary by more than twice the limit, the
  // image has detail there that a seam cannot be told from, and that hides
  // a seam.
  std::vector<int> step(static_cast<size_t>(positions) * channels);
  std::vector<int> activity(step.size());
  for (int i = 0; i < positions; ++i)
    for (int c = 0; c < channels; ++c) {
      const uint8_t* p0 = p.base + i * p.along + c * bytes;
      const uint8_t* q0 = q.base + i * q.along + c * bytes;
      const int p0_value = Load(p0, bytes), q0_value = Load(q0, bytes);
      step[i * channels + c] = q0_value - p0_value;
      activity[i * channels + c] =
          std::abs(p0_value - Load(p0 + p.across, bytes)) +
          std::abs(q0_value - Load(q0 + q.across, bytes));
    }
  auto add = [&](const Side& side, int i, int k, int c, int64_t change) {
    uint8_t* at = side.base + i * side.along + k * side.across + c * bytes;
    const int64_t value = Load(at, bytes) + change;
    Store(at, bytes, static_cast<int>(std::clamp<int64_t>(value, 0, top)));
  };
  for (int i = 0; i < positions; ++i) {
    const int first = std::max(0, i - 1), last = std::min(positions - 1, i + 1);
    const int count = last - first + 1;
    for (int c = 0; c < channels; ++c) {
      int64_t sum = 0, varies = 0;
      for (int j = first; j <= last; ++j) {
        sum += step[j * channels + c];
        varies += activity[j * channels + c];
      }
      if (varies > int64_t{2} * limit * count) continue;
      sum = std::clamp<int64_t>(sum, -int64_t{limit} * count,
                                int64_t{limit} * count);
      for (int k = 0; k < depth; ++k) {
        const int64_t change = Rounded_Quotient(sum * (2 * depth - 2 * k - 1),
                                                int64_t{4} * depth * count);
        if (change == 0) continue;
        add(p, i, k, c, change);
        add(q, i, k, c, -change);
      }
    }
  }
}

size_t Pixel_Bytes(const Sample_Format& format) {
  return static_cast<size_t>(format.channels) * format.bytes;
}

}  // namespace

int Edge_Limit(uint64_t bytes, uint64_t coded_pixels, int bits) {
  if (bytes == 0 || coded_pixels == 0) return 0;
  const uint64_t coded_bits = 8 * bytes;
  if (2 * coded_bits >= 3 * coded_pixels) return 0;  // 1.5 bits per pixel
  const uint64_t in_8_bits =
      32 * (3 * coded_pixels - 2 * coded_bits) / (3 * coded_pixels);
  return static_cast<int>((in_8_bits << bits) >> 8);
}

void Smooth_Across_Row(std::vector<Tile_Samples>& row,
                       const Sample_Format& format) {
  const size_t pixel = Pixel_Bytes(format);
  for (size_t c = 1; c < row.size(); ++c) {
    Tile_Samples& left = row[c - 1];
    Tile_Samples& right = row[c];
    const ptrdiff_t left_line = left.placed.pixels * pixel;
    const ptrdiff_t right_line = right.placed.pixels * pixel;
    const Side p{left.samples.data() + left_line - pixel, left_line,
                 -static_cast<ptrdiff_t>(pixel), left.placed.pixels};
    const Side q{right.samples.data(), right_line,
                 static_cast<ptrdiff_t>(pixel), right.placed.pixels};
    Smooth_Edge(p, q, std::min(left.placed.lines, right.placed.lines),
                std::min(left.limit, right.limit), format);
  }
}

void Smooth_Between_Rows(std::vector<Tile_Samples>& upper,
                         std::vector<Tile_Samples>& lower,
                         const Sample_Format& format) {
  const size_t pixel = Pixel_Bytes(format);
  for (size_t c = 0; c < std::min(upper.size(), lower.size()); ++c) {
    Tile_Samples& above = upper[c];
    Tile_Samples& below = lower[c];
    const ptrdiff_t above_line = above.placed.pixels * pixel;
    const ptrdiff_t below_line = below.placed.pixels * pixel;
    const Side p{above.samples.data() + (above.placed.lines - 1) * above_line,
                 static_cast<ptrdiff_t>(pixel), -above_line,
                 above.placed.lines};
    const Side q{below.samples.data(), static_cast<ptrdiff_t>(pixel),
                 below_line, below.placed.lines};
    Smooth_Edge(p, q, std::min(above.placed.pixels, below.placed.pixels),
                std::min(above.limit, below.limit), format);
  }
}

}  // namespace pyra::container
