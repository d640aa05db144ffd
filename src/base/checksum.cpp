/*
 * Computes a CRC-32 with one table lookup per byte, the table being built at compile time.
 */
#include "base/checksum.h"

#include <array>

namespace pyra {

namespace {

constexpr std::array<uint32_t, 256> Crc_Table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> CRC_TABLE = Crc_Table();

}  // namespace

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) {
  // Undoes the previous call's final inversion, so blocks can be chained; 0 becomes all ones.
  crc = ~crc;
  for (size_t i = 0; i < size; ++i)
    crc = CRC_TABLE[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace pyra
