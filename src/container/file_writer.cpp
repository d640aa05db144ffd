/*
 * Codes an image, pushed from top to bottom in pieces of any height, into a file of separately
 * coded tiles. push() fills a band one row of tiles high, and each full band goes to code_band(),
 * which pads and encodes its tiles on threads and appends the streams to the store. The sizes and
 * pass ends kept with them let finish() plan the layers, cut them to the rate and write the head
 * before the data. finish() needs every line pushed, and metadata has to be added before it.
 */
#include "container/file_writer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "base/failure.h"
#include "base/progress.h"
#include "pyra/pyra.h"
#include "stream/kinds.h"

namespace pyra::container {

namespace {

// A tile at a rate is coded this many times beyond the file's rate, so that
// tiles richer than the average still reach the plane where the budget
// stops the others.
constexpr float TILE_RATE_HEADROOM = 4;

// Keeps the pass ends an encoder tells.
class Pass_Recorder final : public Progress {
 public:
  // code_band() makes one recorder for each tile, so the points belong to a single stream.
  std::vector<Pass_Point> points;
  void pass_end(int mark, int coded_bytes) override {
    points.push_back({mark, coded_bytes});
  }
};

// Copies the tile at `rect` (its lines from `first` of `band`, rows of
// `row_bytes`) into a block of `coded` lines and pixels, repeating its last
// pixel and line into the padding.
std::vector<uint8_t> Padded_Tile(const uint8_t* first, size_t row_bytes,
                                 const Rect& rect, Image_Coord coded,
                                 size_t sample_bytes) {
  std::vector<uint8_t> tile(static_cast<size_t>(coded.x) * coded.y *
                            sample_bytes);
  const size_t tile_row = static_cast<size_t>(coded.y) * sample_bytes;
  const size_t used = static_cast<size_t>(rect.pixels) * sample_bytes;
  for (int line = 0; line < coded.x; ++line) {
    const uint8_t* source =
        first +
        static_cast<size_t>(std::min(line, rect.lines - 1)) * row_bytes +
        static_cast<size_t>(rect.left) * sample_bytes;
    uint8_t* row = &tile[line * tile_row];
    std::memcpy(row, source, used);
    // Repeats whole pixels, so the channels stay in step.
    for (size_t at = used; at < tile_row; at += sample_bytes)
      std::memcpy(row + at, row + used - sample_bytes, sample_bytes);
  }
  return tile;
}

// The bits needed for `value`, at least 1: 0 gives 1, 255 gives 8 and 4095 gives 12. The value
// must not be negative, since shifting it right would not reach 0.
int Bit_Length(int value) {
  int bits = 0;
  while (value >> bits) ++bits;
  return std::max(bits, 1);
}

}  // namespace

uint64_t Memory_Tile_Store::append(const uint8_t* bytes, size_t size) {
  // The size before the insertion is where the new stream begins; write_data() later adds the
  // position within the stream to it.
  const uint64_t offset = bytes_.size();
  bytes_.insert(bytes_.end(), bytes, bytes + size);
  return offset;
}

void Memory_Tile_Store::read(uint64_t offset, uint8_t* buffer, size_t size) {
  if (offset + size > bytes_.size())
    Error(Fault::io, "a coded tile lies beyond the store");
  std::memcpy(buffer, bytes_.data() + offset, size);
}

int Tile_Side(int tile) {
  if (tile == 0) return PYRA_DEFAULT_TILE;
  // A side that does not fit is refused, not rounded; only 0 selects the default.
  if (tile < PYRA_TILE_STEP || tile > PYRA_MAX_SIDE ||
      tile % PYRA_TILE_STEP != 0) {
    char message[160];
    snprintf(message, sizeof message,
             "tile side %d: tiles take a multiple of %d from %d to %d", tile,
             PYRA_TILE_STEP, PYRA_TILE_STEP, PYRA_MAX_SIDE);
    Error(Fault::argument, message);
  }
  return tile;
}

File_Writer::File_Writer(Image_Coord size, int channels, int bytes_per_sample,
                         const Writer_Options& options, Tile_Store* store)
    : options_(options),
      sample_bytes_(static_cast<size_t>(channels) * bytes_per_sample),
      store_(store),
      team_(std::max(1, options.threads)) {
  if (size.x < 1 || size.y < 1 || size.x > PYRA_FILE_MAX_SIDE ||
      size.y > PYRA_FILE_MAX_SIDE) {
    char message[160];
    snprintf(message, sizeof message,
             "image of %d x %d pixels: a pyra file takes sides of 1 to %d",
             size.y, size.x, PYRA_FILE_MAX_SIDE);
    Error(Fault::argument, message);
  }
  head_.grid = {size, Tile_Side(options.tile)};
  head_.kind = options.kind;
  head_.channels = channels;
  head_.bytes_per_sample = bytes_per_sample;
  head_.rate = options.rate;
  // Leaves room for at least two layers: 2^23 tiles with two segments each fill the table's 2^24
  // entries, which is also the least that finish() can divide out.
  if (static_cast<uint64_t>(head_.grid.count()) * 2 > MAX_TABLE_ENTRIES)
    Error(Fault::argument, "more than 2^23 tiles: take a larger tile side");
  // A store passed in stays the caller's and is used until finish() has read the streams back; the
  // writer frees only its own.
  if (store_ == nullptr) {
    own_store_ = std::make_unique<Memory_Tile_Store>();
    store_ = own_store_.get();
  }
  // Holds one row of tiles, or the whole image when that has fewer lines than a tile.
  const int band_lines = std::min(head_.grid.tile, size.x);
  band_.resize(static_cast<size_t>(band_lines) * size.y * sample_bytes_);
}

File_Writer::~File_Writer() = default;

void File_Writer::add_metadata(const std::array<char, 4>& type,
                               const uint8_t* bytes, size_t size) {
  if (head_.metadata.size() >= MAX_METADATA_BLOCKS)
    Error(Fault::argument, "a pyra file holds at most 256 metadata blocks");
  // Tested before the length is narrowed to 32 bits; the largest block accepted is 2147483647
  // bytes.
  if (size > UINT32_MAX / 2)
    Error(Fault::argument, "a metadata block holds less than 2 GiB");
  Metadata_Block block;
  block.type = type;
  block.length = static_cast<uint32_t>(size);
  block.bytes.assign(bytes, bytes + size);
  head_.metadata.push_back(std::move(block));
}

void File_Writer::push(const void* samples, int lines) {
  const Image_Coord size = head_.grid.size;
  if (lines < 0 || lines > size.x - lines_in_)
    Error(Fault::argument, "more lines pushed than the image has");
  const size_t row_bytes = static_cast<size_t>(size.y) * sample_bytes_;
  const uint8_t* in = static_cast<const uint8_t*>(samples);
  // With tiles of 512 and an image of 1000 lines, a push of 600 takes 512, codes that band and
  // keeps 88. The next band is full at 1000 - 512 = 488 lines, so the last, shorter one is coded
  // without a separate call.
  while (lines > 0) {
    const int band_top = lines_in_ - band_lines_;
    const int band_height = std::min(head_.grid.tile, size.x - band_top);
    const int take = std::min(lines, band_height - band_lines_);
    uint8_t* to = &band_[band_lines_ * row_bytes];
    std::memcpy(to, in, take * row_bytes);
    // The largest sample sets the significant bits in head_for(); one-byte samples are always told
    // as 8 bits and need no scan.
    if (head_.bytes_per_sample == 2) {
      const uint16_t* wide = reinterpret_cast<const uint16_t*>(to);
      for (size_t i = 0; i < take * row_bytes / 2; ++i)
        max_sample_ = std::max<int>(max_sample_, wide[i]);
    }
    in += take * row_bytes;
    lines -= take;
    lines_in_ += take;
    band_lines_ += take;
    if (band_lines_ == band_height) code_band();
  }
}

float File_Writer::tile_rate(const Rect& rect, Image_Coord coded) const {
  // Written as a negation so that a NaN counts as lossless, like 0 and negative rates.
  if (!(options_.rate > 0)) return 0;  // lossless
  // The encoder sees the padded block, so the rate is scaled by the part of it that is image. For
  // 100 x 100 pixels coded at 128 x 128 the share is 0.61, and a rate of 1 becomes about 2.44.
  const double share = static_cast<double>(rect.lines) * rect.pixels /
                       (static_cast<double>(coded.x) * coded.y);
  return static_cast<float>(options_.rate * TILE_RATE_HEADROOM * share);
}

void File_Writer::code_band() {
  const Tile_Grid& grid = head_.grid;
  // Bands are coded in order, so the number of tiles stored so far is the raster index of this
  // band's first tile.
  const int first = static_cast<int>(tiles_.size());
  const int count = grid.across();
  std::vector<std::vector<uint8_t>> streams(count);
  std::vector<Tile_Passes> passes(count);
  const int workers = std::min(team_.size(), count);
  // Threads left over go into the tiles: 8 threads and 3 tiles make 3 workers with 2 threads each,
  // while 4 threads and 10 tiles make 4 workers with 1.
  const int inner = std::max(1, team_.size() / count);
  std::atomic<int> next{0};
  team_.run(workers, workers, [&](int, int, int) {
    for (int i; (i = next++) < count;) {
      const Rect rect = grid.rect(first + i);
      const int smallest =
          stream::Smallest_Side(static_cast<pyra_kind>(head_.kind));
      const Image_Coord coded = Coded_Size(rect, smallest);
      const size_t row_bytes = static_cast<size_t>(grid.size.y) * sample_bytes_;
      const std::vector<uint8_t> samples =
          Padded_Tile(band_.data(), row_bytes, rect, coded, sample_bytes_);
      pyra_encode_options options;
      pyra_encode_options_init(&options);
      options.rate = tile_rate(rect, coded);
      options.smoothing = options_.smoothing;
      options.threads = inner;
      Pass_Recorder recorder;
      streams[i] =
          stream::Encode(static_cast<pyra_kind>(head_.kind), samples.data(),
                         coded, head_.bytes_per_sample, options, &recorder);
      passes[i].length = static_cast<uint32_t>(streams[i].size());
      passes[i].passes = std::move(recorder.points);
    }
  });
  // Stored after the team is done and in raster order, so tiles_ can be indexed by tile number and
  // the store is used by one thread.
  for (int i = 0; i < count; ++i) {
    Coded tile;
    tile.offset = store_->append(streams[i].data(), streams[i].size());
    tile.passes = std::move(passes[i]);
    tiles_.push_back(std::move(tile));
  }
  band_lines_ = 0;
}

File_Head File_Writer::head_for(const Layer_Plan& plan) const {
  File_Head head = head_;
  head.layers = plan.layers;
  head.table = plan.segment_table();
  // Depends on the samples seen so far, so it is final only once all lines are pushed.
  head.significant_bits =
      head_.bytes_per_sample == 2 ? Bit_Length(max_sample_) : 8;
  return head;
}

void File_Writer::finish(Byte_Sink& out) {
  if (lines_in_ != head_.grid.size.x) {
    char message[160];
    snprintf(message, sizeof message,
             "the writer was given %d of the image's %d lines", lines_in_,
             head_.grid.size.x);
    Error(Fault::argument, message);
  }
  std::vector<Tile_Passes> passes;
  // Copies the lengths and pass ends; the coded bytes stay in the store.
  for (const Coded& tile : tiles_) passes.push_back(tile.passes);
  Layer_Plan plan = Plan_Layers(passes);
  // The table holds at most 2^24 segments: many tiles get fewer layers.
  Limit_Layers(plan, static_cast<int>(std::min<uint64_t>(
                         MAX_LAYERS, MAX_TABLE_ENTRIES / plan.tiles)));
  // After the layer limit, so that the budget is worked out with a table of the size that can be
  // written.
  if (options_.rate > 0) plan = fitted_plan(plan);
  const std::vector<uint8_t> head = Write_Head(head_for(plan));
  out.write(head.data(), head.size());
  write_data(plan, out);
  out.flush();
}

// The plan cut to the rate's budget, head included. The head shrinks with
// the layers the budget leaves out, and the bytes it frees go to the tiles
// as long as the head they then need still fits.
Layer_Plan File_Writer::fitted_plan(const Layer_Plan& whole) const {
  const Image_Coord size = head_.grid.size;
  const double budget =
      std::floor(static_cast<double>(options_.rate) * size.x * size.y / 8);
  // Starts again from the whole plan, so a tile cut in an earlier round can win bytes back. A head
  // larger than the budget leaves 0 for the tiles instead of wrapping.
  auto fitted_with_head = [&](uint64_t head_bytes) {
    Layer_Plan plan = whole;
    Fit_Budget(plan, budget > head_bytes
                         ? static_cast<uint64_t>(budget - head_bytes)
                         : 0);
    return plan;
  };
  // The first fit reserves the head of the uncut plan. With a budget of 10000 and a head of 900
  // the tiles get 9100; if the cut plan needs a head of only 500, the next round offers 9500 and
  // is kept only if its own head stays within 500.
  Layer_Plan fitted = fitted_with_head(head_for(whole).head_bytes());
  for (int round = 0; round < 4; ++round) {
    const uint64_t head_bytes = head_for(fitted).head_bytes();
    Layer_Plan roomier = fitted_with_head(head_bytes);
    if (head_for(roomier).head_bytes() > head_bytes) break;  // no longer fits
    if (roomier.cut == fitted.cut) break;
    fitted = std::move(roomier);
  }
  return fitted;
}

void File_Writer::write_data(const Layer_Plan& plan, Byte_Sink& out) {
  std::vector<uint8_t> segment;
  // The same order as the table, layer after layer: the reader finds segments by adding up
  // lengths, so another order would give it the wrong bytes.
  for (int k = 0; k < plan.layers; ++k)
    for (int t = 0; t < plan.tiles; ++t) {
      // A segment runs from the end of the layer before to the end of this one within the tile's
      // stream; ends of 300 and 450 give 150 bytes from 300 on.
      const uint32_t start = plan.at(k - 1, t);
      segment.resize(plan.at(k, t) - start);
      if (segment.empty()) continue;
      store_->read(tiles_[t].offset + start, segment.data(), segment.size());
      out.write(segment.data(), segment.size());
    }
}

}  // namespace pyra::container
