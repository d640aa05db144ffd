// One file's run of the pyra command as a classic stream: an image file
// coded into a .pyr, .pyrc or .pyrb file, or such a file decoded into an
// image file, through the codec library in memory. Runs report through
// their Outcome and never print, so that a batch can run many at once and
// print in order.
#ifndef PYRA_APPS_STREAM_CODING_H
#define PYRA_APPS_STREAM_CODING_H

#include <pyra/pyra.h>

#include <string>
#include <vector>

#include "coded_input.h"
#include "image_files.h"
#include "run_basics.h"

namespace pyra_cli {

// The image prepared for a codec: alpha dropped or refused, grey kept from
// RGB, the codec chosen and checked against the image. `output` is the
// coded file's name ("" when there is none); its extension may choose the
// codec.
struct Prepared {
  pyra_files::Image image;
  pyra_kind kind = PYRA_ANY;
  double rate = 0;  // of the encode: 0 lossless; beyond the image for targets
};
// `suggest_file`: a size the streams cannot take is refused with the
// suggestion of a pyra file.
Outcome Prepare_For_Codec(const std::string& input, const std::string& output,
                          const Encode_Settings& settings, Prepared& prepared,
                          bool suggest_file = false);

// A stream's sides: at most 8192, at least the kind's least (PYRA_ANY:
// the upper bound alone).
Outcome Fit_Stream_Size(const std::string& name, int lines, int pixels,
                        pyra_kind kind, bool suggest_file);

// Codes the prepared image; `coded` is the library's stream.
Outcome Encode_Prepared(const Prepared& prepared, int smoothing, int threads,
                        std::vector<uint8_t>& coded);

// Reads `input` (an image file, "-" standard input) and writes the coded
// stream `output`, or, when `output_dir` is not empty, DIR/STEM.pyr(c|b).
Outcome Encode_Stream_File(const std::string& input, const std::string& output,
                           const std::string& output_dir,
                           const Encode_Settings& settings);

// The shortest prefix of a stream whose decode reaches a PSNR, and the PSNR
// it reaches (below the target when even the whole stream misses it).
struct Psnr_Prefix {
  size_t bytes = 0;
  double psnr = 0;
};
// Codes the prepared image as far as the longest prefix that reaches one
// of `targets_db` (the coding stops there); `prefixes` holds each target's.
Outcome Encode_For_Psnrs(const Prepared& prepared, int smoothing, int threads,
                         const std::vector<double>& targets_db,
                         std::vector<uint8_t>& coded,
                         std::vector<Psnr_Prefix>& prefixes);

// The kind of a coded file: `kind_word`, else its name's extension, else
// the header read as each kind. `via` tells which, for messages.
Outcome Read_Coded_Header(const std::string& path,
                          const std::vector<uint8_t>& bytes,
                          const std::string& kind_word, pyra_header& header);

// A coded file read: its header, and its bytes as far as they were read.
struct Coded_File {
  std::vector<uint8_t> bytes;
  pyra_header header{};
  size_t size = 0;  // of the whole file
};
// Reads the header of `path`, open as `input`, first (as
// Read_Coded_Header), then the rest of the file up to the bytes a full
// decode of that header could use, refusing a longer file; with
// `header_only` the rest is only measured.
Outcome Read_Coded_File(const std::string& path, Coded_Input& input,
                        const std::string& kind_word, bool header_only,
                        Coded_File& coded);

// Decodes `bytes` at the settings' rate and reduction into `image`; notes a
// file that ends before the rate asked.
Outcome Decode_Bytes(const std::string& path, const std::vector<uint8_t>& bytes,
                     const pyra_header& header, const Decode_Settings& settings,
                     pyra_files::Image& image, size_t& bytes_used);

// Decodes the coded stream `input` ("-" standard input), open as `source`,
// into the image file `path` of `format`.
Outcome Decode_Stream_File(const std::string& input, Coded_Input& source,
                           const std::string& path, pyra_files::Format format,
                           const Decode_Settings& settings);

}  // namespace pyra_cli

#endif
