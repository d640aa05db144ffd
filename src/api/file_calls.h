// The pyra file behind the C API's decoding calls, which read files and
// streams alike.
#ifndef PYRA_API_FILE_CALLS_H
#define PYRA_API_FILE_CALLS_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "pyra/pyra.h"

namespace pyra::api {

// Decodes a pyra file in memory as `options` ask into the samples that
// `samples_for(bytes)` gives, describing them in `image` (which may be
// null).
void Decode_File(const uint8_t* data, size_t size,
                 const pyra_decode_options& options, pyra_image* image,
                 const std::function<void*(size_t)>& samples_for);

// Refuses a pyra file whose tiles are of another kind than `asked`
// (PYRA_ANY takes any).
void Check_File_Kind(pyra_kind asked, int tiles);

// The header fields a pyra file has in common with a stream's.
pyra_header File_Header(const uint8_t* data, size_t size);

}  // namespace pyra::api

#endif
