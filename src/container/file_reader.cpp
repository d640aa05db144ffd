/*
 * Decodes a region of a tiled image, reading only the segments of the tiles it needs. The
 * constructor reads the head and turns the table of lengths into offsets, on which the later reads
 * rest. decode() checks the request, lets span() choose the tiles, then takes the rows of tiles
 * from top to bottom: decode_row() gathers and decodes them on threads, and hand_on() copies the
 * part inside the region into a band for the sink. With smoothing, a row is held back until the
 * edge below it is done. Segment and metadata reads share one mutex.
 */
#include "container/file_reader.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "base/failure.h"
#include "base/parallel.h"
#include "pyra/pyra.h"
#include "stream/kinds.h"

namespace pyra::container {

namespace {

// Divides by 2^reduce and rounds up, so a partial block at the edge still gives a sample: 1001 at
// reduce 3 is (1001 + 7) >> 3 = 126.
int Reduced(int side, int reduce) {
  return (side + (1 << reduce) - 1) >> reduce;
}

// Reduced rectangle of a full-image rectangle whose top and left are
// multiples of 2^reduce, or of the whole region asked for: from the first
// reduced sample it touches to the last.
Rect Reduced_Rect(const Rect& r, int reduce) {
  Rect out;
  out.top = r.top >> reduce;
  out.left = r.left >> reduce;
  out.lines = Reduced(r.bottom(), reduce) - out.top;
  out.pixels = Reduced(r.right(), reduce) - out.left;
  return out;
}

// Rectangles that do not meet give 0 lines or pixels instead of a negative count; hand_on() relies
// on this to skip a row outside the region.
Rect Intersection(const Rect& a, const Rect& b) {
  Rect r;
  r.top = std::max(a.top, b.top);
  r.left = std::max(a.left, b.left);
  r.lines = std::max(0, std::min(a.bottom(), b.bottom()) - r.top);
  r.pixels = std::max(0, std::min(a.right(), b.right()) - r.left);
  return r;
}

// Averages blocks of `factor` x `factor` samples (fewer at the edges) of
// an image of `lines` x `pixels` (rows of `stride` pixels), channel by
// channel, rounding down as the greyscale pyramid does.
std::vector<uint8_t> Shrink(const std::vector<uint8_t>& in, int lines,
                            int pixels, int stride, int channels,
                            int bytes_per_sample, int factor) {
  // Rounds up, so 5 lines at factor 2 give 3, the last averaged from a single line. Each output
  // block thus covers at least one sample, and the division by count below cannot be by 0.
  const int out_lines = (lines + factor - 1) / factor;
  const int out_pixels = (pixels + factor - 1) / factor;
  std::vector<uint8_t> out(static_cast<size_t>(out_lines) * out_pixels *
                           channels * bytes_per_sample);
  auto sample = [&](const std::vector<uint8_t>& v, size_t i) -> uint32_t {
    if (bytes_per_sample == 1) return v[i];
    uint16_t s;
    std::memcpy(&s, &v[2 * i], 2);
    return s;
  };
  for (int y = 0; y < out_lines; ++y)
    for (int x = 0; x < out_pixels; ++x)
      for (int c = 0; c < channels; ++c) {
        uint64_t sum = 0, count = 0;
        for (int i = y * factor; i < std::min(lines, (y + 1) * factor); ++i)
          for (int j = x * factor; j < std::min(pixels, (x + 1) * factor);
               ++j) {
            // `stride` is the padded width of a row and `pixels` the used one, so padding columns
            // are stepped over and stay out of the mean.
            sum += sample(in,
                          (static_cast<size_t>(i) * stride + j) * channels + c);
            ++count;
          }
        const size_t at =
            (static_cast<size_t>(y) * out_pixels + x) * channels + c;
        const uint32_t mean = static_cast<uint32_t>(sum / count);
        if (bytes_per_sample == 1) {
          out[at] = static_cast<uint8_t>(mean);
        } else {
          const uint16_t s = static_cast<uint16_t>(mean);
          std::memcpy(&out[2 * at], &s, 2);
        }
      }
  return out;
}

// Mid-grey samples of `lines` x `pixels`, 2^(bits - 1) in every sample.
void Fill_Mid_Grey(const File_Head& head, int lines, int pixels,
                   std::vector<uint8_t>& out) {
  // 128 for 8 bits, 2048 for 12: the value follows the significant bits, not the width of the
  // sample, so 12-bit samples kept in two bytes get the middle of their own range.
  const int mid = 1 << (head.significant_bits - 1);
  out.resize(static_cast<size_t>(lines) * pixels * head.channels *
             head.bytes_per_sample);
  if (head.bytes_per_sample == 1) {
    std::fill(out.begin(), out.end(), static_cast<uint8_t>(mid));
  } else {
    const uint16_t s = static_cast<uint16_t>(mid);
    for (size_t i = 0; i < out.size(); i += 2) std::memcpy(&out[i], &s, 2);
  }
}

// Puts the tile's number into the failure. decode_tile() counts on this not returning, as it goes
// on to use the header it has just checked.
[[noreturn]] void Tile_Fault(int tile, const char* what) {
  char message[160];
  snprintf(message, sizeof message, "pyra file's tile %d: %s", tile, what);
  Error(Fault::stream, message);
}

}  // namespace

size_t Memory_Source_At::read(uint64_t offset, uint8_t* buffer, size_t size) {
  // This test comes first because size_ - offset is unsigned and would wrap for an offset past the
  // end. A read that crosses the end returns the smaller count, which callers compare with what
  // they asked.
  if (offset >= size_ || size == 0) return 0;
  const size_t count =
      static_cast<size_t>(std::min<uint64_t>(size, size_ - offset));
  std::memcpy(buffer, data_ + offset, count);
  return count;
}

File_Reader::File_Reader(Random_Source& source)
    : source_(source), head_(Read_Head(source)) {
  // Segments lie back to back in the table's order, so a head of 100 bytes and lengths 10, 0, 5
  // give the offsets 100, 110, 110. An offset may lie beyond what the source holds; present()
  // allows for that.
  data_start_ = head_.head_bytes();
  offset_.resize(head_.table.size());
  uint64_t at = data_start_;
  for (size_t e = 0; e < head_.table.size(); ++e) {
    offset_[e] = at;
    at += head_.table[e];
  }
}

std::vector<uint8_t> File_Reader::metadata(int index) {
  if (index < 0 || index >= static_cast<int>(head_.metadata.size()))
    Error(Fault::argument, "no metadata block of that index");
  const Metadata_Block& block = head_.metadata[index];
  std::vector<uint8_t> bytes(block.length);
  if (bytes.empty()) return bytes;
  // gather() takes the same lock, since both read the one source. An empty block has returned
  // before this without a read.
  std::lock_guard<std::mutex> lock(reading_);
  if (source_.read(block.offset, bytes.data(), bytes.size()) != bytes.size())
    Error(Fault::io, "the pyra file could not be read");
  return bytes;
}

size_t File_Reader::sample_bytes() const {
  return static_cast<size_t>(head_.channels) * head_.bytes_per_sample;
}

size_t Checked_Bytes(uint64_t count, uint64_t size) {
  // Divides before multiplying, since the product itself could wrap. With a 32-bit size_t, 70000
  // items of 70000 bytes are refused, because 4294967295 / 70000 is 61356.
  if (size != 0 && count > SIZE_MAX / size)
    Error(Fault::memory, "decoded samples beyond the address space");
  return static_cast<size_t>(count * size);
}

Rect Decoded_Region(Image_Coord size, const Read_Request& request) {
  Rect region = request.region;
  // Full_Region() applies the same rule, and the two must agree: otherwise span() would choose
  // tiles for another region than the one handed on.
  if (region.lines == 0 || region.pixels == 0) region = {0, 0, size.x, size.y};
  // `x` counts lines and `y` pixels. Top and left are known not to be negative when they are
  // subtracted, so this form cannot overflow, where top + lines could.
  if (region.top < 0 || region.left < 0 || region.lines < 0 ||
      region.pixels < 0 || region.lines > size.x - region.top ||
      region.pixels > size.y - region.left) {
    char message[160];
    snprintf(message, sizeof message,
             "region %d,%d,%d,%d is not inside the image of %d x %d pixels",
             region.left, region.top, region.pixels, region.lines, size.y,
             size.x);
    Error(Fault::argument, message);
  }
  // Checked before Reduced_Rect(), which shifts by this number.
  if (request.reduce < 0 || request.reduce > PYRA_MAX_REDUCE) {
    char message[64];
    snprintf(message, sizeof message, "reduce must be 0 to 8, got %d",
             request.reduce);
    Error(Fault::argument, message);
  }
  return Reduced_Rect(region, request.reduce);
}

// The region in full-image pixels: the one asked, or the whole image.
Rect Full_Region(Image_Coord size, const Read_Request& request) {
  const Rect& region = request.region;
  if (region.lines == 0 || region.pixels == 0) return {0, 0, size.x, size.y};
  return region;
}

// A decode holds the samples it returns, the band it is putting together,
// the decoded tiles of that band's row (and of the row before, while
// smoothing waits for the edge between them), and one whole tile per thread
// for the stream decoder, which rebuilds the tile at full size.
void File_Reader::check_limit(const Read_Request& request) const {
  // output() throws for a bad region or reduce, so the span and the shifts below work on checked
  // values.
  const Rect out = output(request);
  const Tile_Grid& grid = head_.grid;
  const int r = request.reduce;
  // Clipped to the image, so a small image is not charged for a full tile side.
  const uint64_t tile_lines = std::min(grid.tile, grid.size.x);
  const uint64_t tile_pixels = std::min(grid.tile, grid.size.y);
  const Tile_Span tiles = span(request);
  const uint64_t rows_held =
      request.smooth_edges && tiles.last_row > tiles.first_row ? 2 : 1;
  const uint64_t reduced_lines = Reduced(static_cast<int>(tile_lines), r);
  const uint64_t band =
      std::min<uint64_t>(reduced_lines, out.lines) * out.pixels;
  const uint64_t row = rows_held * tiles.columns() * reduced_lines *
                       Reduced(static_cast<int>(tile_pixels), r);
  // A whole image of 2048 x 2048 with tiles of 512, no reduction and 4 threads takes 4194304 for
  // the output and 1048576 each for the band, the row of 4 tiles and the threads: 7340032.
  // Smoothing holds two rows and adds another 1048576.
  const uint64_t pixels =
      static_cast<uint64_t>(out.lines) * out.pixels + band + row +
      std::max(1, request.threads) * tile_lines * tile_pixels;
  if (request.max_pixels == 0 || pixels <= request.max_pixels) return;
  char message[160];
  snprintf(message, sizeof message,
           "decoding %d x %d pixels of a pyra file takes %llu, beyond the "
           "pixel limit of %llu",
           out.pixels, out.lines, static_cast<unsigned long long>(pixels),
           static_cast<unsigned long long>(request.max_pixels));
  Error(Fault::limit, message);
}

uint64_t File_Reader::read_end(const Read_Request& request) const {
  uint64_t end = source_.available();
  // The budget counts from the file's first byte, head included: 0.5 bits per pixel of 1000 x 800
  // is 50000 bytes. The comparison is made in double before the cast, because a huge rate gives a
  // value that uint64_t cannot hold.
  if (request.rate > 0) {
    const Tile_Grid& grid = head_.grid;
    const double budget =
        std::floor(request.rate * grid.size.x * grid.size.y / 8);
    if (budget < static_cast<double>(end)) end = static_cast<uint64_t>(budget);
  }
  return end;
}

uint64_t File_Reader::present(int layer, int tile, uint64_t end) const {
  const uint64_t offset = offset_[layer * head_.grid.count() + tile];
  const uint64_t length = head_.segment(layer, tile);
  // A segment of 50 bytes at offset 100 has 20 present when `end` is 120. Testing the offset first
  // keeps end - offset from wrapping.
  return offset >= end ? 0 : std::min<uint64_t>(length, end - offset);
}

int File_Reader::limit_of_bytes(int tile, uint64_t end) const {
  // Sets the tile's present bytes, over all layers, against the padded area its stream was coded
  // at. Only the table is consulted, so span() can call this before any tile is read.
  uint64_t bytes = 0;
  for (int k = 0; k < head_.layers; ++k) bytes += present(k, tile, end);
  const Image_Coord coded =
      Coded_Size(head_.grid.rect(tile),
                 stream::Smallest_Side(static_cast<pyra_kind>(head_.kind)));
  return Edge_Limit(bytes, static_cast<uint64_t>(coded.x) * coded.y,
                    head_.significant_bits);
}

// Whether the edge between tiles a and b may be smoothed: a bound known
// before decoding (a tile decoded exactly is left alone all the same).
bool File_Reader::smoothed_pair(int a, int b, uint64_t end) const {
  // The smaller limit decides, so both tiles need one above 0.
  return std::min(limit_of_bytes(a, end), limit_of_bytes(b, end)) > 0;
}

File_Reader::Tile_Span File_Reader::span(const Read_Request& request) const {
  const Tile_Grid& grid = head_.grid;
  const Rect region = Full_Region(grid.size, request);
  Tile_Span tiles;
  tiles.first_row = region.top / grid.tile;
  tiles.last_row = (region.bottom() - 1) / grid.tile;
  tiles.first_column = region.left / grid.tile;
  tiles.last_column = (region.right() - 1) / grid.tile;
  if (!request.smooth_edges || region.lines == 0 || region.pixels == 0)
    return tiles;
  // A sample within kEdgeReach of an edge depends on the tile beyond it:
  // rows first (an edge between rows reads along its own column of tiles),
  // then columns over those rows.
  const Rect out = Decoded_Region(grid.size, request);
  const uint64_t end = read_end(request);
  const int across = grid.across();
  auto placed = [&](int row, int column) {
    return Reduced_Rect(grid.rect(row * across + column), request.reduce);
  };
  auto row_pair = [&](int upper) {
    for (int c = tiles.first_column; c <= tiles.last_column; ++c)
      if (smoothed_pair(upper * across + c, (upper + 1) * across + c, end))
        return true;
    return false;
  };
  auto column_pair = [&](int left) {
    for (int r = tiles.first_row; r <= tiles.last_row; ++r)
      if (smoothed_pair(r * across + left, r * across + left + 1, end))
        return true;
    return false;
  };
  // Both corner tiles are placed before the span grows, and in reduced samples like `out`, so the
  // distances below run from the region to the borders of the tiles that hold it. Each side grows
  // by at most one tile.
  const Rect first = placed(tiles.first_row, tiles.first_column);
  const Rect last = placed(tiles.last_row, tiles.last_column);
  if (tiles.first_row > 0 && out.top - first.top < kEdgeReach &&
      row_pair(tiles.first_row - 1))
    --tiles.first_row;
  if (tiles.last_row < grid.down() - 1 &&
      last.bottom() - out.bottom() < kEdgeReach && row_pair(tiles.last_row))
    ++tiles.last_row;
  // column_pair() now covers a row added above or below as well. decode() smooths across each row
  // before it smooths between rows, so the added row needs its side neighbours too.
  if (tiles.first_column > 0 && out.left - first.left < kEdgeReach &&
      column_pair(tiles.first_column - 1))
    --tiles.first_column;
  if (tiles.last_column < across - 1 &&
      last.right() - out.right() < kEdgeReach && column_pair(tiles.last_column))
    ++tiles.last_column;
  return tiles;
}

File_Reader::Tile_Bytes File_Reader::gather(int tile, uint64_t end) {
  Tile_Bytes coded;
  const size_t tiles = head_.grid.count();
  // Joining the layers in order puts the tile's stream together. Offsets rise with the layer, so
  // once `end` cuts a segment the later ones have nothing present, and the result is an unbroken
  // prefix of the stream.
  for (int k = 0; k < head_.layers; ++k) {
    const uint64_t offset = offset_[k * tiles + tile];
    const uint64_t present_bytes = present(k, tile, end);
    // Measured against the table's length, so a layer that holds nothing for this tile does not
    // count as cut.
    if (present_bytes < head_.segment(k, tile)) coded.cut = true;
    if (present_bytes == 0) continue;
    const size_t old = coded.bytes.size();
    coded.bytes.resize(old + present_bytes);
    // Held for one segment at a time, so other threads can read between layers. The count was
    // already clipped to what the source says it holds, hence a short read is an input failure and
    // not a cut tile.
    std::lock_guard<std::mutex> lock(reading_);
    if (source_.read(offset, &coded.bytes[old], present_bytes) != present_bytes)
      Error(Fault::io, "the pyra file could not be read");
  }
  return coded;
}

bool File_Reader::decode_tile(int tile, const Tile_Bytes& coded,
                              const Read_Request& request,
                              std::vector<uint8_t>& out, Rect& placed) {
  const Rect rect = head_.grid.rect(tile);
  placed = Reduced_Rect(rect, request.reduce);
  const pyra_kind kind = static_cast<pyra_kind>(head_.kind);
  // A tile of which no byte, or not its whole stream header, is there yet
  // is mid-grey: a prefix of the file holds nothing of it.
  if (coded.bytes.empty()) {
    Fill_Mid_Grey(head_, placed.lines, placed.pixels, out);
    return false;
  }
  const int smallest = stream::Smallest_Side(kind);
  const Image_Coord coded_size = Coded_Size(rect, smallest);
  pyra_header header;
  try {
    header = stream::Read_Header(coded.bytes.data(), coded.bytes.size(), kind);
  } catch (const Failure& failure) {
    // Running out of memory says nothing about the tile, so it passes on unchanged.
    if (failure.kind() == Fault::memory) throw;
    // A header that ends early is forgiven only when bytes were left out. In a tile gathered
    // whole, the same failure means that the stream is damaged.
    if (failure.kind() == Fault::truncated && coded.cut) {
      Fill_Mid_Grey(head_, placed.lines, placed.pixels, out);
      return false;
    }
    Tile_Fault(tile, failure.what());
  }
  // `decoded` is sized from coded_size, so a header that tells other dimensions has to stop here,
  // before Decode() writes into it.
  if (header.lines != coded_size.x || header.pixels != coded_size.y ||
      header.bytes_per_sample != head_.bytes_per_sample) {
    char what[160];
    snprintf(what, sizeof what,
             "its stream holds %d x %d pixels of %d byte(s), where the file "
             "codes it at %d x %d of %d",
             header.pixels, header.lines, header.bytes_per_sample, coded_size.y,
             coded_size.x, head_.bytes_per_sample);
    Tile_Fault(tile, what);
  }
  pyra_decode_options options;
  pyra_decode_options_init(&options);
  options.kind = kind;
  // The decoder reduces only by the levels the stream has; Shrink() makes up the rest.
  options.reduce = std::min(request.reduce, header.levels);
  // decode_row() already spreads the tiles over the threads.
  options.threads = 1;
  options.partial = coded.cut && request.partial ? 1 : 0;
  const int r = options.reduce;
  const int stride = Reduced(coded_size.y, r);
  // In the expression below Decode() stands first in the && chain so that it runs for every tile;
  // behind the test of the kind it would be skipped for other kinds and leave the samples at 0.
  std::vector<uint8_t> decoded(static_cast<size_t>(Reduced(coded_size.x, r)) *
                               stride * sample_bytes());
  // Only a greyscale stream decoded to its last plane is exact.
  const bool exact = stream::Decode(coded.bytes.data(), coded.bytes.size(),
                                    header, options, decoded.data())
                         .complete &&
                     kind == PYRA_GREY && !coded.cut;
  // Crop the padding away (and shrink further where the tile's pyramid has
  // fewer levels than the reduction asks for).
  const int lines = Reduced(rect.lines, r), pixels = Reduced(rect.pixels, r);
  // With reduce 5 and 3 levels, the stream is decoded at 1/8 and shrunk by 1 << 2 = 4. Rounding up
  // twice gives the same size as once: 1001 lines become 126, then 32, and 1001 / 32 rounded up is
  // 32.
  if (r < request.reduce) {
    out = Shrink(decoded, lines, pixels, stride, head_.channels,
                 head_.bytes_per_sample, 1 << (request.reduce - r));
    return exact;
  }
  out.resize(static_cast<size_t>(lines) * pixels * sample_bytes());
  const size_t row = static_cast<size_t>(pixels) * sample_bytes();
  for (int i = 0; i < lines; ++i)
    std::memcpy(&out[i * row], &decoded[i * stride * sample_bytes()], row);
  return exact;
}

std::vector<Tile_Samples> File_Reader::decode_row(
    int row, const Tile_Span& tiles, const Read_Request& request, uint64_t end,
    Thread_Team& team, Read_Report& report) {
  const Tile_Grid& grid = head_.grid;
  const int columns = tiles.columns();
  std::vector<Tile_Samples> decoded(columns);
  std::vector<uint64_t> read(columns, 0);
  // Of char and not bool: vector<bool> packs its elements into shared words, which threads writing
  // neighbouring columns would race on.
  std::vector<char> cut(columns, 0);
  std::atomic<int> next{0};
  team.run(team.size(), team.size(), [&](int, int, int) {
    // The counter gives each column to one thread, which writes only that column's slots, so the
    // results need no lock.
    for (int c; (c = next++) < columns;) {
      const int tile = row * grid.across() + tiles.first_column + c;
      const Tile_Bytes coded = gather(tile, end);
      read[c] = coded.bytes.size();
      cut[c] = coded.cut;
      Tile_Samples& out = decoded[c];
      const bool exact =
          decode_tile(tile, coded, request, out.samples, out.placed);
      // Overrides the estimate made from the bytes alone: a tile that decoded exactly gets 0.
      out.limit = exact ? 0 : limit_of_bytes(tile, end);
    }
  });
  // Summed once the team is done, as the report is shared by the whole decode.
  for (int c = 0; c < columns; ++c) {
    report.bytes_read += read[c];
    report.complete = report.complete && !cut[c];
  }
  return decoded;
}

// Hands on the lines of a row of tiles that the decoded region holds.
void File_Reader::hand_on(const std::vector<Tile_Samples>& row, const Rect& out,
                          const Band_Sink& sink) const {
  // The tiles of a row share their top and height, so row[0] gives the band's lines; its width is
  // the region's.
  const Rect band_rect = Intersection(
      {row[0].placed.top, out.left, row[0].placed.lines, out.pixels}, out);
  if (band_rect.lines == 0) return;  // a row read for its edge alone
  const size_t row_bytes = static_cast<size_t>(out.pixels) * sample_bytes();
  std::vector<uint8_t> band(static_cast<size_t>(band_rect.lines) * row_bytes,
                            0);
  for (const Tile_Samples& tile : row) {
    const Rect part = Intersection(tile.placed, band_rect);
    const size_t width = static_cast<size_t>(part.pixels) * sample_bytes();
    for (int i = 0; i < part.lines; ++i)
      std::memcpy(
          &band[(part.top - band_rect.top + i) * row_bytes +
                (part.left - out.left) * sample_bytes()],
          &tile.samples[((part.top - tile.placed.top + i) * tile.placed.pixels +
                         part.left - tile.placed.left) *
                        sample_bytes()],
          width);
  }
  // Lines are counted from the region's top, not the image's. The band is freed on return, so the
  // sink must copy what it wants to keep.
  sink(band_rect.top - out.top, band_rect.lines, band.data());
}

Read_Report File_Reader::decode(const Read_Request& request,
                                const Band_Sink& sink) {
  // The region and the limit are checked before any tile is read or sample buffer allocated.
  const Rect out = output(request);
  check_limit(request);
  const uint64_t end = read_end(request);

  Read_Report report;
  // Counts the head, read by the constructor, up to where the request's prefix ends.
  report.bytes_read = std::min(end, data_start_);
  if (out.lines == 0 || out.pixels == 0) return report;
  const size_t row_bytes = Checked_Bytes(out.pixels, sample_bytes());
  Checked_Bytes(std::min(head_.grid.tile, out.lines), row_bytes);  // one band
  const Tile_Span tiles = span(request);
  // Threads share out the tiles of one row, so more of them than columns would find no work.
  Thread_Team team(std::min(std::max(1, request.threads), tiles.columns()));
  const Sample_Format format{head_.channels, head_.bytes_per_sample,
                             head_.significant_bits};
  // With smoothing a row is handed on once the edge below it is smoothed.
  std::vector<Tile_Samples> held;
  for (int row = tiles.first_row; row <= tiles.last_row; ++row) {
    std::vector<Tile_Samples> decoded =
        decode_row(row, tiles, request, end, team, report);
    if (!request.smooth_edges) {
      hand_on(decoded, out, sink);
      continue;
    }
    Smooth_Across_Row(decoded, format);
    // With rows 0 to 2, row 0 is only held; row 1 arrives, their edge is smoothed and row 0 goes
    // out; row 2 does the same for row 1, and the call after the loop hands on row 2.
    if (!held.empty()) {
      Smooth_Between_Rows(held, decoded, format);
      hand_on(held, out, sink);
    }
    held = std::move(decoded);
  }
  if (!held.empty()) hand_on(held, out, sink);
  // Segments left out by the rate are not missing: the bytes held it all.
  if (end < source_.available()) report.complete = true;
  return report;
}

}  // namespace pyra::container
