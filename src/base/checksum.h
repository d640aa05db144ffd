// The CRC-32 of the pyra file's header (the reflected polynomial 0xEDB88320
// that most file formats use), so that damage to the header or its table is
// found before a tile is read.
#ifndef PYRA_BASE_CHECKSUM_H
#define PYRA_BASE_CHECKSUM_H

#include <cstddef>
#include <cstdint>

namespace pyra {

// The CRC-32 of `size` bytes, continuing from `crc` (0 to begin).
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

}  // namespace pyra

#endif
