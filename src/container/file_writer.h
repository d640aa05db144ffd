// Codes an image into a pyra file band by band: each row of tiles is coded
// (its tiles on a team of threads) once its lines have arrived, and only
// the coded tiles are kept, in memory or in a caller's store, until the
// file is written layer by layer.
#ifndef PYRA_CONTAINER_FILE_WRITER_H
#define PYRA_CONTAINER_FILE_WRITER_H

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/byte_stream.h"
#include "base/parallel.h"
#include "container/file_format.h"
#include "container/layering.h"

namespace pyra::container {

// Where coded tiles wait for the file to be written.
class Tile_Store {
 public:
  virtual ~Tile_Store() = default;
  // Adds bytes at the end; returns the offset they start at.
  virtual uint64_t append(const uint8_t* bytes, size_t size) = 0;
  virtual void read(uint64_t offset, uint8_t* buffer, size_t size) = 0;
};

class Memory_Tile_Store final : public Tile_Store {
 public:
  uint64_t append(const uint8_t* bytes, size_t size) override;
  void read(uint64_t offset, uint8_t* buffer, size_t size) override;

 private:
  std::vector<uint8_t> bytes_;
};

struct Writer_Options {
  int kind = 1;       // pyra_kind of the tiles, not PYRA_ANY
  int tile = 0;       // tile side
  float rate = 0;     // bits per pixel for the whole file; 0 lossless
  int smoothing = 0;  // greyscale kinds
  int threads = 1;
};

class File_Writer {
 public:
  // `store` may be null: the coded tiles stay in memory. It must outlive
  // the writer.
  File_Writer(Image_Coord size, int channels, int bytes_per_sample,
              const Writer_Options& options, Tile_Store* store);
  ~File_Writer();
  File_Writer(const File_Writer&) = delete;
  File_Writer& operator=(const File_Writer&) = delete;

  void add_metadata(const std::array<char, 4>& type, const uint8_t* bytes,
                    size_t size);
  // The next `lines` lines of the image (samples as the tiles' kind takes
  // them, host order for 2 bytes).
  void push(const void* samples, int lines);
  // Once every line is in: the whole file into `out`.
  void finish(Byte_Sink& out);

 private:
  struct Coded {
    uint64_t offset = 0;
    Tile_Passes passes;
  };
  void code_band();
  Coded code_tile(int index);
  float tile_rate(const Rect& rect, Image_Coord coded) const;
  File_Head head_for(const Layer_Plan& plan) const;
  Layer_Plan fitted_plan(const Layer_Plan& whole) const;
  void write_data(const Layer_Plan& plan, Byte_Sink& out);

  File_Head head_;
  Writer_Options options_;
  size_t sample_bytes_;  // per pixel: channels x bytes per sample
  Tile_Store* store_;
  std::unique_ptr<Memory_Tile_Store> own_store_;
  Thread_Team team_;
  std::vector<uint8_t> band_;  // the lines of the current tile row
  int band_lines_ = 0;         // lines of it filled
  int lines_in_ = 0;           // lines pushed so far
  int max_sample_ = 0;
  std::vector<Coded> tiles_;  // coded so far, in raster order
};

// The tile side a writer takes for `tile` (0: the default), refused when it
// is not a multiple of PYRA_TILE_STEP up to PYRA_MAX_SIDE.
int Tile_Side(int tile);

}  // namespace pyra::container

#endif
