// Pyra files that no encoder writes, made from the format's description
// alone (doc/format.md), so that a forged head can say anything: huge
// sides over a table of zeros, a table that lists no stream for a tile,
// bytes past the table's sum, tiles whose stream header is cut, damaged
// fields and checksums. The reader's tests run each through the C API; the
// seeds of `make fuzz` (tests/data/fuzz/pyra_file) are written from them.
#ifndef PYRA_TESTS_FORGED_FILES_H
#define PYRA_TESTS_FORGED_FILES_H

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pyra/pyra.h"

namespace pyra_test {

// The fields of a pyra file's head, as doc/format.md lays them out.
struct Head_Fields {
  uint16_t version = 1;
  uint16_t required = 0;
  uint32_t pixels = 0, lines = 0;
  uint8_t channels = 1, bytes_per_sample = 1, significant_bits = 8, kind = 1;
  uint32_t tile = 256, layers = 1;
  float rate = 0;
  // The count the fixed header gives; `metadata` when unset.
  int64_t metadata_count = -1;
  std::vector<std::pair<std::string, std::string>> metadata;  // type, data
  std::vector<uint32_t> table;  // layers x tiles, layer after layer
  bool checksum_matches = true;

  uint32_t across() const { return (pixels + tile - 1) / tile; }
  uint32_t down() const { return (lines + tile - 1) / tile; }
  uint64_t tiles() const { return uint64_t{across()} * down(); }
};

// A file's head read back, and where each segment lies.
struct File_Layout {
  Head_Fields fields;
  uint64_t head_bytes = 0;
  std::vector<uint64_t> offset;  // of each table entry's segment

  uint32_t segment(uint32_t layer, uint64_t tile) const {
    return fields.table[layer * fields.tiles() + tile];
  }
  uint64_t segment_offset(uint32_t layer, uint64_t tile) const {
    return offset[layer * fields.tiles() + tile];
  }
};

inline uint32_t Forged_Crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void Put_Le(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(value >> (8 * i) & 0xFF);
}

inline uint64_t Get_Le(const uint8_t* p, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

// The head of `fields` (its checksum right, or not), then `data`.
inline std::vector<uint8_t> Forge(const Head_Fields& fields,
                                  const std::vector<uint8_t>& data = {}) {
  std::vector<uint8_t> out(PYRA_FILE_SIGNATURE,
                           PYRA_FILE_SIGNATURE + PYRA_FILE_SIGNATURE_SIZE);
  Put_Le(out, fields.version, 2);
  Put_Le(out, fields.required, 2);
  Put_Le(out, fields.pixels, 4);
  Put_Le(out, fields.lines, 4);
  for (uint8_t byte : {fields.channels, fields.bytes_per_sample,
                       fields.significant_bits, fields.kind})
    out.push_back(byte);
  Put_Le(out, fields.tile, 4);
  Put_Le(out, fields.layers, 4);
  uint32_t rate_bits;
  std::memcpy(&rate_bits, &fields.rate, 4);
  Put_Le(out, rate_bits, 4);
  Put_Le(out,
         fields.metadata_count >= 0
             ? static_cast<uint64_t>(fields.metadata_count)
             : fields.metadata.size(),
         4);
  Put_Le(out, 0, 8);  // reserved
  for (const auto& [type, bytes] : fields.metadata) {
    out.insert(out.end(), type.begin(), type.end());
    Put_Le(out, bytes.size(), 4);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  for (uint32_t length : fields.table) Put_Le(out, length, 4);
  const uint32_t crc = Forged_Crc32(out.data(), out.size());
  Put_Le(out, fields.checksum_matches ? crc : crc ^ 1u, 4);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// The head of a file an encoder wrote (whole, with its metadata).
inline File_Layout Layout_Of(const std::vector<uint8_t>& file) {
  File_Layout layout;
  Head_Fields& f = layout.fields;
  const uint8_t* p = file.data();
  f.version = static_cast<uint16_t>(Get_Le(p + 8, 2));
  f.required = static_cast<uint16_t>(Get_Le(p + 10, 2));
  f.pixels = static_cast<uint32_t>(Get_Le(p + 12, 4));
  f.lines = static_cast<uint32_t>(Get_Le(p + 16, 4));
  f.channels = p[20];
  f.bytes_per_sample = p[21];
  f.significant_bits = p[22];
  f.kind = p[23];
  f.tile = static_cast<uint32_t>(Get_Le(p + 24, 4));
  f.layers = static_cast<uint32_t>(Get_Le(p + 28, 4));
  const uint32_t rate_bits = static_cast<uint32_t>(Get_Le(p + 32, 4));
  std::memcpy(&f.rate, &rate_bits, 4);
  const uint64_t blocks = Get_Le(p + 36, 4);
  uint64_t at = 48;
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t length = Get_Le(p + at + 4, 4);
    f.metadata.emplace_back(std::string(p + at, p + at + 4),
                            std::string(p + at + 8, p + at + 8 + length));
    at += 8 + length;
  }
  const uint64_t entries = f.tiles() * f.layers;
  for (uint64_t e = 0; e < entries; ++e, at += 4)
    f.table.push_back(static_cast<uint32_t>(Get_Le(p + at, 4)));
  layout.head_bytes = at + 4;
  uint64_t offset = layout.head_bytes;
  for (uint32_t length : f.table) {
    layout.offset.push_back(offset);
    offset += length;
  }
  return layout;
}

// The bytes of tile `tile`'s stream that the first `prefix` bytes of the
// file hold: its segments joined in layer order, cut where the prefix ends.
inline std::vector<uint8_t> Tile_Stream(const std::vector<uint8_t>& file,
                                        const File_Layout& layout,
                                        uint64_t tile, size_t prefix) {
  std::vector<uint8_t> stream;
  for (uint32_t k = 0; k < layout.fields.layers; ++k) {
    const uint64_t start = layout.segment_offset(k, tile);
    const uint64_t end =
        std::min<uint64_t>(start + layout.segment(k, tile), prefix);
    if (end > start)
      stream.insert(stream.end(), file.begin() + start, file.begin() + end);
  }
  return stream;
}

// A forged file and what the reader must make of it: its head read
// (`head`: PYRA_OK or the refusal), then a decode under the default pixel
// limit (`decode`) that, when it succeeds, is `complete` or not; the
// reader tells of `bytes_past_end` bytes beyond the file.
struct Forged_File {
  std::string name;  // also the seed's file name
  std::vector<uint8_t> bytes;
  pyra_status head;
  pyra_status decode;
  int complete = -1;  // 1 or 0 for a decode that succeeds
  uint64_t bytes_past_end = 0;
};

// A grey file of `lines` x `pixels` whose table gives every segment
// `length` bytes (its data absent: a prefix of the file that holds only
// the head).
inline Head_Fields Grey_Fields(uint32_t pixels, uint32_t lines, uint32_t tile,
                               uint32_t length) {
  Head_Fields f;
  f.pixels = pixels;
  f.lines = lines;
  f.tile = tile;
  f.table.assign(f.tiles(), length);
  return f;
}

// The forged files, built around `file`, a small grey pyra file of at least
// two tiles in a row.
inline std::vector<Forged_File> Forged_Files(const std::vector<uint8_t>& file) {
  const File_Layout layout = Layout_Of(file);
  const Head_Fields real = layout.fields;
  const std::vector<uint8_t> data(file.begin() + layout.head_bytes, file.end());
  std::vector<Forged_File> out;
  // A head refused, or a decode's outcome.
  auto refused = [&](std::string name, std::vector<uint8_t> bytes,
                     pyra_status status) {
    out.push_back({std::move(name), std::move(bytes), status, status});
  };
  auto decoded = [&](std::string name, std::vector<uint8_t> bytes,
                     pyra_status status, int complete = -1,
                     uint64_t past_end = 0) {
    out.push_back({std::move(name), std::move(bytes), PYRA_OK, status, complete,
                   past_end});
  };
  auto changed = [&](auto change) {
    Head_Fields f = real;
    change(f);
    return Forge(f, data);
  };

  // Heads that ask for much memory and hold no stream.
  refused("huge_zero_table", Forge(Grey_Fields(1048576, 1048576, 8192, 0)),
          PYRA_ERROR_STREAM);
  refused("68_byte_head_16384", Forge(Grey_Fields(16384, 16384, 8192, 0)),
          PYRA_ERROR_STREAM);
  // The same head with its tiles' lengths: a prefix of a file that could
  // be real, whose decode the default pixel limit refuses.
  decoded("head_alone_16384", Forge(Grey_Fields(16384, 16384, 8192, 1000)),
          PYRA_ERROR_LIMIT);
  refused("no_tile_stream",
          changed([](Head_Fields& f) { f.table.assign(f.table.size(), 0); }),
          PYRA_ERROR_STREAM);
  refused("last_tile_without_bytes", changed([](Head_Fields& f) {
            for (uint32_t k = 0; k < f.layers; ++k)
              f.table[k * f.tiles() + f.tiles() - 1] = 0;
          }),
          PYRA_ERROR_STREAM);

  // Bytes past the table's sum: the file decodes whole, and the reader
  // tells how many there are.
  std::vector<uint8_t> trailing = file;
  trailing.insert(trailing.end(), 1000, 0x5A);
  decoded("trailing_bytes", trailing, PYRA_OK, 1, 1000);

  // Tiles whose stream header is cut by the end of the bytes (a prefix): a
  // tile with no bytes yet. A table that lists fewer bytes than a header
  // takes, or a cut header that begins as no stream does, is refused.
  const uint64_t second = layout.segment_offset(0, 1);
  for (uint32_t cut = 1; cut <= 8; ++cut)
    decoded("tile_header_cut_" + std::to_string(cut),
            std::vector<uint8_t>(file.begin(), file.begin() + second + cut),
            PYRA_OK, 0);
  decoded("head_alone",
          std::vector<uint8_t>(file.begin(), file.begin() + layout.head_bytes),
          PYRA_OK, 0);
  {
    Head_Fields f = real;
    f.layers = 1;
    f.table.assign(f.tiles(), 3);
    std::vector<uint8_t> streams;
    for (uint64_t t = 0; t < f.tiles(); ++t) {
      const auto start = file.begin() + layout.segment_offset(0, t);
      streams.insert(streams.end(), start, start + 3);
    }
    decoded("streams_of_3_bytes", Forge(f, streams), PYRA_ERROR_STREAM);
  }
  std::vector<uint8_t> other_kind(file.begin(), file.begin() + second + 2);
  other_kind[second] = 'x';
  decoded("cut_tile_of_no_kind", other_kind, PYRA_ERROR_STREAM);
  {
    // Tile 0's stream in the place of tile 1's: a header of another size.
    std::vector<uint8_t> moved = file;
    const auto first = file.begin() + layout.segment_offset(0, 0);
    std::copy(first,
              first + std::min(layout.segment(0, 0), layout.segment(0, 1)),
              moved.begin() + second);
    decoded("tile_of_another_size", moved, PYRA_ERROR_STREAM);
  }

  // Damaged heads.
  refused("bad_checksum",
          changed([](Head_Fields& f) { f.checksum_matches = false; }),
          PYRA_ERROR_STREAM);
  std::vector<uint8_t> text_mode = file;
  text_mode[4] = '\n';
  refused("line_ends_rewritten", text_mode, PYRA_ERROR_STREAM);
  refused("version_2", changed([](Head_Fields& f) { f.version = 2; }),
          PYRA_ERROR_STREAM);
  refused("required_feature", changed([](Head_Fields& f) { f.required = 1; }),
          PYRA_ERROR_STREAM);
  refused("width_0", changed([](Head_Fields& f) { f.pixels = 0; }),
          PYRA_ERROR_STREAM);
  refused("height_beyond_limit",
          changed([](Head_Fields& f) { f.lines = PYRA_FILE_MAX_SIDE + 1; }),
          PYRA_ERROR_STREAM);
  refused("kind_4", changed([](Head_Fields& f) { f.kind = 4; }),
          PYRA_ERROR_STREAM);
  refused("colour_of_one_channel", changed([](Head_Fields& f) { f.kind = 2; }),
          PYRA_ERROR_STREAM);
  refused("3_bytes_per_sample",
          changed([](Head_Fields& f) { f.bytes_per_sample = 3; }),
          PYRA_ERROR_STREAM);
  refused("9_bits_in_a_byte",
          changed([](Head_Fields& f) { f.significant_bits = 9; }),
          PYRA_ERROR_STREAM);
  refused("tile_off_the_step", changed([](Head_Fields& f) { f.tile = 300; }),
          PYRA_ERROR_STREAM);
  refused("tile_beyond_8192", changed([](Head_Fields& f) { f.tile = 8448; }),
          PYRA_ERROR_STREAM);
  refused("no_layers", changed([](Head_Fields& f) {
            f.layers = 0;
            f.table.clear();
          }),
          PYRA_ERROR_STREAM);
  refused("rate_negative", changed([](Head_Fields& f) { f.rate = -1; }),
          PYRA_ERROR_STREAM);
  refused("257_metadata_blocks",
          changed([](Head_Fields& f) { f.metadata_count = 257; }),
          PYRA_ERROR_STREAM);
  {
    // A block whose length reaches past the file: the head is cut short.
    std::vector<uint8_t> long_block = changed(
        [](Head_Fields& f) { f.metadata.emplace_back("text", "k\0v"); });
    long_block[52] = 0xF0;
    long_block[55] = 0x7F;
    refused("metadata_beyond_the_file", long_block, PYRA_ERROR_TRUNCATED);
  }
  refused("metadata_that_must_be_known", changed([](Head_Fields& f) {
            f.metadata.emplace_back("ZZZZ", "data");
          }),
          PYRA_ERROR_STREAM);
  decoded("metadata_of_no_bytes", changed([](Head_Fields& f) {
            f.metadata.emplace_back("zzzz", "");
            f.metadata.emplace_back("xmp ", "");
          }),
          PYRA_OK, 1);
  decoded("metadata_that_may_be_skipped", changed([](Head_Fields& f) {
            f.metadata.emplace_back("zzzz", "data");
          }),
          PYRA_OK, 1);
  // 2^25 segments: refused from the fixed header, before any table.
  Head_Fields many;
  many.pixels = many.lines = PYRA_FILE_MAX_SIDE;
  many.layers = 2;
  refused("table_beyond_2_to_24", Forge(many), PYRA_ERROR_STREAM);
  refused(
      "head_cut_in_table",
      std::vector<uint8_t>(file.begin(), file.begin() + layout.head_bytes - 5),
      PYRA_ERROR_TRUNCATED);
  refused("signature_alone",
          std::vector<uint8_t>(file.begin(), file.begin() + 8),
          PYRA_ERROR_TRUNCATED);
  return out;
}

}  // namespace pyra_test

#endif
