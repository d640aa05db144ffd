// Reads a pyra file through a source that can read at any offset: its
// head once, then, for a region, only the segments of the tiles it needs,
// decoding one row of tiles at a time (its tiles on a team of threads) and
// handing the region's lines on band by band; with the tile edges smoothed,
// a row once the edge below it is, and the tiles beside the region whose
// edges reach into it too.
#ifndef PYRA_CONTAINER_FILE_READER_H
#define PYRA_CONTAINER_FILE_READER_H

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "container/file_format.h"
#include "container/tile_edges.h"

namespace pyra {
class Thread_Team;
}

namespace pyra::container {

// A file's bytes: `available()` of them can be read (fewer than the file's
// length for a file cut short).
using Random_Source = Head_Source;

class Memory_Source_At final : public Random_Source {
 public:
  Memory_Source_At(const uint8_t* data, size_t size)
      : data_(data), size_(size) {}
  size_t read(uint64_t offset, uint8_t* buffer, size_t size) override;
  uint64_t available() const override { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

struct Read_Request {
  Rect region;  // in the full image; 0 lines or pixels: the whole image
  int reduce = 0;
  double rate = 0;  // bits per pixel of the whole file; 0: every byte
  int threads = 1;
  uint64_t max_pixels = 0;    // 0: no limit
  bool partial = false;       // a cut tile decodes only what its bytes settle
  bool smooth_edges = false;  // smooth the seams of coarse tiles (tile_edges.h)
};

struct Read_Report {
  uint64_t bytes_read = 0;  // head and segments taken from the source
  bool complete = true;     // every segment the region needs was there
};

// The decoded region (in the reduced image) that `request` asks of an image
// of `size`; refuses a region outside the image.
Rect Decoded_Region(Image_Coord size, const Read_Request& request);

// Bytes of `count` items of `size` bytes, refused (as memory this machine
// cannot address) beyond what a size_t holds: a 32-bit build must not wrap.
size_t Checked_Bytes(uint64_t count, uint64_t size);

// Lines `first` .. first + lines - 1 of the decoded region, each of the
// region's width.
using Band_Sink =
    std::function<void(int first, int lines, const uint8_t* samples)>;

class File_Reader {
 public:
  explicit File_Reader(Random_Source& source);

  const File_Head& head() const { return head_; }
  // The whole file's length, as its head tells it.
  uint64_t file_bytes() const { return data_start_ + head_.data_bytes(); }
  // Bytes the source holds beyond the file's length, which no read takes.
  uint64_t bytes_past_end() const {
    const uint64_t held = source_.available();
    return held > file_bytes() ? held - file_bytes() : 0;
  }
  Rect output(const Read_Request& request) const {
    return Decoded_Region(head_.grid.size, request);
  }
  size_t sample_bytes() const;  // per pixel
  // Refuses a request whose samples and working tiles are beyond its limit.
  void check_limit(const Read_Request& request) const;

  Read_Report decode(const Read_Request& request, const Band_Sink& sink);
  // The bytes of metadata block `index`, read from the source.
  std::vector<uint8_t> metadata(int index);

 private:
  struct Tile_Bytes {
    std::vector<uint8_t> bytes;
    bool cut = false;
  };
  // The tiles a decode reads: rows and columns of the grid, inclusive.
  struct Tile_Span {
    int first_row = 0, last_row = 0, first_column = 0, last_column = 0;
    int columns() const { return last_column - first_column + 1; }
  };

  // The prefix of the source a request reads.
  uint64_t read_end(const Read_Request& request) const;
  // The region's tiles, and with smoothing the neighbours whose edges
  // reach into the region.
  Tile_Span span(const Read_Request& request) const;
  uint64_t present(int layer, int tile, uint64_t end) const;
  // Edge_Limit of a tile from the bytes present alone (before decoding).
  int limit_of_bytes(int tile, uint64_t end) const;
  bool smoothed_pair(int a, int b, uint64_t end) const;
  Tile_Bytes gather(int tile, uint64_t end);
  // True when the tile decoded exactly (a whole lossless stream).
  bool decode_tile(int tile, const Tile_Bytes& coded,
                   const Read_Request& request, std::vector<uint8_t>& out,
                   Rect& placed);
  std::vector<Tile_Samples> decode_row(int row, const Tile_Span& tiles,
                                       const Read_Request& request,
                                       uint64_t end, Thread_Team& team,
                                       Read_Report& report);
  void hand_on(const std::vector<Tile_Samples>& row, const Rect& out,
               const Band_Sink& sink) const;

  Random_Source& source_;
  File_Head head_;
  uint64_t data_start_ = 0;
  std::vector<uint64_t> offset_;  // of each segment, as the table's entries
  std::mutex reading_;            // the source is read by one thread at once
};

}  // namespace pyra::container

#endif
