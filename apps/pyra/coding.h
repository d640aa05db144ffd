// One file's run of the pyra command: an image file coded into a coded
// file, or a coded file decoded into an image file, through the codec
// library in memory. Runs report through their Outcome and never print, so
// that a batch can run many at once and print in order.
#ifndef PYRA_APPS_CODING_H
#define PYRA_APPS_CODING_H

#include <pyra/pyra.h>

#include <functional>
#include <string>
#include <vector>

#include "image_files.h"

namespace pyra_cli {

enum Exit_Status { EXIT_OK = 0, EXIT_USAGE = 1, EXIT_BAD_INPUT = 2, EXIT_IO = 3 };

int Exit_Of(pyra_files::Status status);
// A library failure: `decoding` tells an option the stream cannot meet
// (usage) from an image the codec cannot take (bad input).
int Exit_Of(pyra_status status, bool decoding);

struct Outcome {
  int status = EXIT_OK;
  std::string error;               // one line when status is not EXIT_OK
  std::vector<std::string> notes;  // warnings and notes, one line each
  std::vector<std::string> details;  // notes for -v alone
  std::string summary;             // what was done, one line
  std::string times;               // stage times, for -v
  std::string codec;               // the codec a file went to, for batches
};
Outcome Fail(int status, std::string error);

// Kinds by their words (grey, colour, plain) and coded file extensions
// (.pyr, .pyrc, .pyrb); PYRA_ANY when a word or name says nothing.
pyra_kind Kind_Of_Word(const std::string& word);
pyra_kind Kind_Of_Name(const std::string& path);
const char* Kind_Word(pyra_kind kind);
const char* Kind_Extension(pyra_kind kind);
// "photo" of "some/dir/photo.png".
std::string Stem_Of(const std::string& path);

// In a batch of grey and colour images, --lossless applies to grey and
// --rate to colour and plain bits; a target (--psnr, --bytes) to every kind.
struct Encode_Settings {
  double rate = 0;  // bits per pixel; 0: none given
  bool lossless = false;
  double psnr = 0;         // a PSNR target in dB; 0: none
  size_t byte_target = 0;  // a coded size in bytes; 0: none
  std::string codec;     // grey, colour, plain; empty: output name, image
  int smoothing = 0;
  bool raw = false;      // `raw_layout` applies to signature-less inputs
  pyra_files::Raw_Layout raw_layout;
  bool drop_alpha = false;
  int threads = 1;       // the library's threads for this one file
  int tile = 0;          // a pyra file's tile side; 0: the library's
  bool pyra = false;     // a batch writes pyra files (.pyra)
};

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

// The kind for an image of `channels` (1 or 3, alpha gone) and `bits`,
// given the one asked (PYRA_ANY: by the image); `grey_in_rgb` is called
// when RGB could be coded as grey, and `keep_first` says it is to be.
Outcome Choose_Kind(const std::string& name, int channels, int bits,
                    pyra_kind asked, const std::function<bool()>& grey_in_rgb,
                    pyra_kind& kind, bool& keep_first);
std::string Alpha_Refusal(const std::string& name);
// The note on a PNM maxval other than 255 or 65535; "" for those.
std::string Maxval_Note(const std::string& input, int max_value, int bits);
// A stream's sides: at most 8192, at least the kind's least (PYRA_ANY:
// the upper bound alone).
Outcome Fit_Stream_Size(const std::string& name, int lines, int pixels,
                        pyra_kind kind, bool suggest_file);
// The encode's rate for the kind and settings: 0 lossless grey; beyond
// what the image can use for a target.
Outcome Fit_Rate(const Encode_Settings& settings, pyra_kind kind, int channels,
                 int bytes_per_sample, double& rate);

// Codes the prepared image; `coded` is the library's stream.
Outcome Encode_Prepared(const Prepared& prepared, int smoothing, int threads,
                        std::vector<uint8_t>& coded);

// Reads `input` (an image file, "-" standard input) and writes the coded
// file `output`, or, when `output_dir` is not empty, DIR/STEM.pyr(c|b).
Outcome Encode_File(const std::string& input, const std::string& output,
                    const std::string& output_dir,
                    const Encode_Settings& settings);

struct Decode_Settings {
  double rate = 0;   // 0: the whole file
  int reduce = 0;
  // A pyra file's region in full-image pixels; width 0: the whole image.
  int region_x = 0, region_y = 0, region_width = 0, region_height = 0;
  std::string kind;  // empty: by the input's extension, then its header
  pyra_files::Format batch_format = pyra_files::Format::png;
  int threads = 1;
};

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
// Reads the header first (as Read_Coded_Header), then the rest of the file
// up to the bytes a full decode of that header could use, refusing a
// longer file; with `header_only` the rest is only measured.
Outcome Read_Coded_File(const std::string& path, const std::string& kind_word,
                        bool header_only, Coded_File& coded);

// Decodes `bytes` at the settings' rate and reduction into `image`; notes a
// file that ends before the rate asked.
Outcome Decode_Bytes(const std::string& path, const std::vector<uint8_t>& bytes,
                     const pyra_header& header, const Decode_Settings& settings,
                     pyra_files::Image& image, size_t& bytes_used);

// Decodes `input` ("-" standard input) into the image file `output` ("-"
// standard output, as PNM), or DIR/STEM.<batch format> with `output_dir`.
Outcome Decode_File(const std::string& input, const std::string& output,
                    const std::string& output_dir,
                    const Decode_Settings& settings);

// An input's name as messages show it: "standard input" for "-".
std::string Shown(const std::string& path);
// The lower-case extension of a name, "" when it has none.
std::string Lower_Extension(const std::string& path);
// `value` with `decimals` decimals.
std::string Fixed(double value, int decimals);

// Library memory, released on every path.
struct Freed {
  void operator()(void* pointer) const { pyra_free(pointer); }
};

// A name as printed: control characters (a line break in a file name)
// shown as '?', so that every report stays one line.
std::string Printable(const std::string& text);

// The note on a file of several images (a TIFF of many pages), of which
// the first alone is read; "" for one image.
std::string Pages_Note(const std::string& path, int pages);

// Bits per pixel of `bytes` over an image of lines x pixels.
double Rate_Of(size_t bytes, int lines, int pixels);

// "WIDTH x HEIGHT" of an image of lines x pixels, as every message shows it.
std::string Size_Text(int lines, int pixels);

// The shortest prefix of `coded` whose decode reaches `target_db` against
// the prepared image; `reached_db` is what it reaches (below the target
// when even the whole stream misses it).
Outcome Prefix_For_Psnr(const Prepared& prepared,
                        const std::vector<uint8_t>& coded, double target_db,
                        int threads, size_t& prefix, double& reached_db);

}  // namespace pyra_cli

#endif
