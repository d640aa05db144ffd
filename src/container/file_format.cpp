/*
 * Writes the head of a container file to bytes and reads it back, refusing one that is cut short,
 * out of range or inconsistent. Reading goes front to back through signature, fixed fields,
 * metadata blocks, segment table and checksum, and the sizes found at each step place the next.
 * One CRC runs along in file order and has to equal the one the writer takes over the whole head
 * at once. Files that are cut short fail as truncated, apart from those whose contents are wrong,
 * so a caller can tell an unfinished download from a bad file.
 */
#include "container/file_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/checksum.h"
#include "base/failure.h"
#include "pyra/pyra.h"

namespace pyra::container {

namespace {

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(v & 0xFF);
  out.push_back(v >> 8 & 0xFF);
}
// Low half first, each half low byte first: 0x01020304 is stored as 04 03 02 01 whatever the
// host's byte order.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
uint32_t Get16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t Get32(const uint8_t* p) {
  return Get16(p) | static_cast<uint32_t>(Get16(p + 2)) << 16;
}

// Copying the bytes keeps the exact bit pattern and avoids reading a float through an integer
// pointer; 1.0f becomes 0x3F800000.
uint32_t Float_Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}
float Bits_Float(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

[[noreturn]] void Damaged(const char* what) {
  char message[160];
  snprintf(message, sizeof message, "not a readable pyra file: %s", what);
  Error(Fault::stream, message);
}

// Fails as a file of `given` bytes cut inside its head, which takes
// `needed` bytes (at least, unless `exact`).
[[noreturn]] void Head_Cut(uint64_t given, uint64_t needed, bool exact) {
  char message[160];
  snprintf(message, sizeof message,
           "the pyra file ends inside its header, which takes %s%llu bytes "
           "(%llu byte%s given)",
           exact ? "" : "at least ", static_cast<unsigned long long>(needed),
           static_cast<unsigned long long>(given), given == 1 ? "" : "s");
  Error(Fault::truncated, message);
}

// Reads exactly `size` bytes at `offset`, which the head takes, or fails as
// a file cut inside it.
void Read_Exactly(Head_Source& source, uint64_t offset, uint8_t* buffer,
                  size_t size, bool exact = false) {
  // Checked before reading, so the message can give the bytes needed. A read that then comes up
  // short is reported as a cut file too.
  if (offset + size > source.available())
    Head_Cut(source.available(), offset + size, exact);
  // A block of no bytes has no buffer to read into.
  if (size > 0 && source.read(offset, buffer, size) != size)
    Head_Cut(source.available(), offset + size, exact);
}

// Fixed header fields, in file order (little-endian):
//   0 signature[8]  8 version u16  10 required flags u16  12 pixels u32
//  16 lines u32  20 channels u8  21 bytes per sample u8  22 significant
//  bits u8  23 kind u8  24 tile u32  28 layers u32  32 rate f32
//  36 metadata blocks u32  40 reserved[8]
void Check_Fixed(const File_Head& head, uint32_t version, uint32_t required) {
  // The version comes first: a file of another version is reported as that, not as damaged because
  // its fields fail the limits below.
  if (version != FORMAT_VERSION) {
    char message[160];
    snprintf(message, sizeof message,
             "pyra file of version %u: this library reads version %d", version,
             FORMAT_VERSION);
    Error(Fault::stream, message);
  }
  if (required != 0) Damaged("it needs features this library does not know");
  const Image_Coord size = head.grid.size;
  if (size.x < 1 || size.y < 1 || size.x > PYRA_FILE_MAX_SIDE ||
      size.y > PYRA_FILE_MAX_SIDE)
    Damaged("its sides are outside 1 to 1048576");
  const bool colour = head.kind == PYRA_COLOUR;
  if (head.kind < PYRA_GREY || head.kind > PYRA_PLAIN ||
      head.channels != (colour ? 3 : 1))
    Damaged("its kind and channels do not agree");
  if (head.bytes_per_sample != 1 && !(head.bytes_per_sample == 2 && !colour))
    Damaged("its bytes per sample are not 1, or 2 for greyscale");
  if (head.significant_bits < 1 ||
      head.significant_bits > 8 * head.bytes_per_sample)
    Damaged("its significant bits do not fit its samples");
  if (head.grid.tile < PYRA_TILE_STEP || head.grid.tile > PYRA_MAX_SIDE ||
      head.grid.tile % PYRA_TILE_STEP != 0)
    Damaged("its tile side is not a multiple of 256 up to 8192");
  if (head.layers < 1 || head.layers > MAX_LAYERS)
    Damaged("its layer count is outside 1 to 4096");
  // The negated comparison also catches NaN, for which every ordering test is false; infinity
  // passes it and is stopped by isfinite. A rate of 0 is accepted.
  if (!(head.rate >= 0) || !std::isfinite(head.rate))
    Damaged("its rate is not a number of bits per pixel");
  // Sides, tile and layers are within limits by now, but their product may still pass 32 bits:
  // 2^24 tiles of side 256 in 4096 layers make 2^36 entries. Read_Head relies on this cap when it
  // sizes the table.
  if (static_cast<uint64_t>(head.grid.count()) * head.layers >
      MAX_TABLE_ENTRIES)
    Damaged("its table would hold more than 2^24 segments");
}

// Every tile's stream has a header, which its segments hold: a table that
// gives a tile no byte in any layer lists no stream for it. (A prefix of a
// file may lack the bytes; its table still gives their lengths.)
void Check_Every_Tile_Coded(const File_Head& head) {
  const size_t tiles = head.grid.count();
  for (size_t tile = 0; tile < tiles; ++tile) {
    uint64_t bytes = 0;
    // The table holds all tiles of layer 0, then all of layer 1, and so on: with 6 tiles, tile 3
    // of layer 2 is entry 15. The loop stops at the first layer that gives the tile bytes.
    for (int k = 0; k < head.layers && bytes == 0; ++k)
      bytes += head.table[k * tiles + tile];
    if (bytes > 0) continue;
    char message[160];
    snprintf(message, sizeof message,
             "its table gives tile %zu (of %zu) no bytes in any layer", tile,
             tiles);
    Damaged(message);
  }
}

}  // namespace

bool Has_Signature(const uint8_t* data, size_t size) {
  return size >= SIGNATURE.size() &&
         std::memcmp(data, SIGNATURE.data(), SIGNATURE.size()) == 0;
}

// Accepts a matching prefix shorter than the signature, so the first 3 bytes of a file pass, but
// no bytes at all do not. Has_Signature wants the signature whole.
bool Starts_As_File(const uint8_t* data, size_t size) {
  return size > 0 && std::memcmp(data, SIGNATURE.data(),
                                 std::min(size, SIGNATURE.size())) == 0;
}

bool Known_Metadata_Type(const std::array<char, 4>& type) {
  static constexpr const char* known[] = {"icc ", "exif", "xmp ", "text",
                                          "geo "};
  for (const char* k : known)
    if (std::memcmp(type.data(), k, 4) == 0) return true;
  return false;
}

// The length must be exactly 4, so "icc" without its trailing space is refused. The array keeps no
// terminator.
std::array<char, 4> Metadata_Type(const char* text) {
  std::array<char, 4> type{};
  if (text == nullptr || std::strlen(text) != 4)
    Error(Fault::argument, "a metadata type is 4 characters");
  std::memcpy(type.data(), text, 4);
  if (!Known_Metadata_Type(type))
    Error(Fault::argument,
          "metadata types are \"icc \", \"exif\", \"xmp \", \"text\" and "
          "\"geo \"");
  return type;
}

// Counts block.length, while Write_Head writes block.bytes; the result matches the written size
// only when the two agree. Without metadata, 6 tiles in 2 layers add 4 * 12 = 48 bytes to the
// fixed header and checksum.
uint64_t File_Head::head_bytes() const {
  uint64_t bytes = FIXED_HEADER_BYTES + CHECKSUM_BYTES;
  for (const Metadata_Block& block : metadata)
    bytes += BLOCK_HEADER_BYTES + block.length;
  return bytes + 4 * static_cast<uint64_t>(table.size());
}

uint64_t File_Head::data_bytes() const {
  uint64_t bytes = 0;
  for (uint32_t length : table) bytes += length;
  return bytes;
}

std::vector<uint8_t> Write_Head(const File_Head& head) {
  std::vector<uint8_t> out(SIGNATURE.begin(), SIGNATURE.end());
  Put16(out, FORMAT_VERSION);
  Put16(out, 0);
  // Pixels per line (y) go before lines (x), the reverse of the order in Image_Coord; Read_Head
  // swaps them back.
  Put32(out, head.grid.size.y);
  Put32(out, head.grid.size.x);
  out.push_back(head.channels);
  out.push_back(head.bytes_per_sample);
  out.push_back(head.significant_bits);
  out.push_back(head.kind);
  Put32(out, head.grid.tile);
  Put32(out, head.layers);
  Put32(out, Float_Bits(head.rate));
  Put32(out, static_cast<uint32_t>(head.metadata.size()));
  // Zeroes the reserved bytes. The fields above take 40 bytes; if they outgrew the fixed header,
  // this would cut them off.
  out.resize(FIXED_HEADER_BYTES, 0);
  for (const Metadata_Block& block : head.metadata) {
    out.insert(out.end(), block.type.begin(), block.type.end());
    Put32(out, static_cast<uint32_t>(block.bytes.size()));
    out.insert(out.end(), block.bytes.begin(), block.bytes.end());
  }
  for (uint32_t length : head.table) Put32(out, length);
  // Covers every byte before it, signature included, so it has to be the last thing appended.
  Put32(out, Crc32(out.data(), out.size()));
  return out;
}

File_Head Read_Head(Head_Source& source) {
  uint8_t fixed[FIXED_HEADER_BYTES];
  // The signature is read by itself, as far as the source reaches, so that a short foreign file is
  // called foreign and only a matching start is called cut.
  const size_t start = static_cast<size_t>(
      std::min<uint64_t>(source.available(), SIGNATURE.size()));
  if (source.read(0, fixed, start) != start)
    Error(Fault::io, "the pyra file could not be read");
  if (start > 0 && !Starts_As_File(fixed, start))
    Error(Fault::stream, "not a pyra file: no signature");
  if (start < SIGNATURE.size())  // a download just begun
    Head_Cut(start, FIXED_HEADER_BYTES + CHECKSUM_BYTES, false);
  Read_Exactly(source, 0, fixed, FIXED_HEADER_BYTES);
  uint32_t crc = Crc32(fixed, FIXED_HEADER_BYTES);

  File_Head head;
  // Clamping to 2^30 keeps large values from turning negative as int, and still leaves them far
  // above the limits, so Check_Fixed refuses them.
  head.grid.size = {
      static_cast<int>(std::min<uint32_t>(Get32(fixed + 16), 1u << 30)),
      static_cast<int>(std::min<uint32_t>(Get32(fixed + 12), 1u << 30))};
  head.channels = fixed[20];
  head.bytes_per_sample = fixed[21];
  head.significant_bits = fixed[22];
  head.kind = fixed[23];
  head.grid.tile =
      static_cast<int>(std::min<uint32_t>(Get32(fixed + 24), 1u << 30));
  head.layers =
      static_cast<int>(std::min<uint32_t>(Get32(fixed + 28), 1u << 30));
  head.rate = Bits_Float(Get32(fixed + 32));
  Check_Fixed(head, Get16(fixed + 8), Get16(fixed + 10));
  const uint32_t blocks = Get32(fixed + 36);
  if (blocks > MAX_METADATA_BLOCKS)
    Damaged("it has more than 256 metadata blocks");

  uint64_t offset = FIXED_HEADER_BYTES;
  std::vector<uint8_t> bytes;
  for (uint32_t b = 0; b < blocks; ++b) {
    uint8_t block_header[BLOCK_HEADER_BYTES];
    Read_Exactly(source, offset, block_header, BLOCK_HEADER_BYTES);
    crc = Crc32(block_header, BLOCK_HEADER_BYTES, crc);
    Metadata_Block block;
    std::memcpy(block.type.data(), block_header, 4);
    block.length = Get32(block_header + 4);
    block.offset = offset + BLOCK_HEADER_BYTES;
    // Tested before the buffer grows: a false length near 4 GiB must not cause an allocation the
    // source cannot fill.
    if (block.offset + block.length > source.available())
      Head_Cut(source.available(), block.offset + block.length, false);
    // Bit 0x20 marks a lower-case ASCII letter. An unknown type starting in lower case is kept in
    // the list, while one starting in upper case makes the file unreadable here.
    if (!Known_Metadata_Type(block.type) && !(block.type[0] & 0x20))
      Damaged("it holds metadata this library must know and does not");
    bytes.resize(block.length);
    // The contents are read only to feed the checksum; the block records their offset and length.
    Read_Exactly(source, block.offset, bytes.data(), block.length);
    crc = Crc32(bytes.data(), bytes.size(), crc);
    offset = block.offset + block.length;
    head.metadata.push_back(block);
  }

  const uint64_t entries =
      static_cast<uint64_t>(head.grid.count()) * head.layers;
  // Table and checksum are read together. The full size of the head is known at last, so a cut
  // here reports it as exact.
  bytes.resize(4 * entries + CHECKSUM_BYTES);
  Read_Exactly(source, offset, bytes.data(), bytes.size(), true);
  crc = Crc32(bytes.data(), 4 * entries, crc);
#ifndef PYRA_FUZZING_SKIPS_CHECKSUM
  // Defining PYRA_FUZZING_SKIPS_CHECKSUM leaves this comparison out, so altered input still
  // reaches the table check below.
  if (crc != Get32(bytes.data() + 4 * entries))
    Damaged("its header's checksum does not match");
#endif
  head.table.resize(entries);
  for (uint64_t e = 0; e < entries; ++e) head.table[e] = Get32(&bytes[4 * e]);
  Check_Every_Tile_Coded(head);
  return head;
}

}  // namespace pyra::container
