// The pyra file's head: signature, fixed header, metadata blocks, the table
// of segment lengths and the checksum over all of them. Written from a
// File_Head and read back with every field checked against the others and
// against the bytes the file can hold before anything is allocated.
#ifndef PYRA_CONTAINER_FILE_FORMAT_H
#define PYRA_CONTAINER_FILE_FORMAT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "container/tile_grid.h"
#include "pyra/pyra.h"

namespace pyra::container {

constexpr std::array<uint8_t, 8> SIGNATURE = {0x8A, 'P',  'Y',  'R',
                                              '\r', '\n', 0x1A, '\n'};
constexpr int FORMAT_VERSION = 1;
constexpr size_t FIXED_HEADER_BYTES = 48;
constexpr size_t BLOCK_HEADER_BYTES = 8;  // type and length of a block
constexpr size_t CHECKSUM_BYTES = 4;
// Limits that keep a forged head from asking for much memory.
constexpr int MAX_LAYERS = 4096;
constexpr int MAX_METADATA_BLOCKS = PYRA_MAX_METADATA_BLOCKS;
constexpr uint64_t MAX_TABLE_ENTRIES = uint64_t{1} << 24;

bool Has_Signature(const uint8_t* data, size_t size);
// Whether `size` bytes can be the start of a pyra file: the signature, or a
// part of it (a download that has just begun).
bool Starts_As_File(const uint8_t* data, size_t size);

// A metadata block: a type of 4 ASCII characters and its bytes. A type
// whose first letter is lower case may be skipped by a reader that does
// not know it; an unknown upper-case type makes the file unreadable.
struct Metadata_Block {
  std::array<char, 4> type{};
  uint64_t offset = 0;  // of its bytes in the file (reading)
  uint32_t length = 0;
  std::vector<uint8_t> bytes;  // (writing)
};

bool Known_Metadata_Type(const std::array<char, 4>& type);
// Refuses a type that is not 4 printable ASCII characters of a known kind.
std::array<char, 4> Metadata_Type(const char* text);

struct File_Head {
  Tile_Grid grid;
  int kind = 1;  // pyra_kind of the tiles
  int channels = 1;
  int bytes_per_sample = 1;
  int significant_bits = 8;
  float rate = 0;  // bits per pixel asked; 0 lossless
  int layers = 0;
  std::vector<Metadata_Block> metadata;
  // Segment lengths, layer after layer, tiles in raster order within each.
  std::vector<uint32_t> table;

  uint32_t segment(int layer, int tile) const {
    return table[static_cast<size_t>(layer) * grid.count() + tile];
  }
  // Bytes from the signature to the checksum's end: where the data begins.
  uint64_t head_bytes() const;
  uint64_t data_bytes() const;  // sum of the table
};

// The head as bytes.
std::vector<uint8_t> Write_Head(const File_Head& head);

// Reads a head through `read(offset, buffer, size)`, which returns the
// bytes read (fewer at the file's end). `available` is the bytes the
// source holds; the head must lie within them.
class Head_Source {
 public:
  virtual ~Head_Source() = default;
  virtual size_t read(uint64_t offset, uint8_t* buffer, size_t size) = 0;
  virtual uint64_t available() const = 0;
};
File_Head Read_Head(Head_Source& source);

}  // namespace pyra::container

#endif
