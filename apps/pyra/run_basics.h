// What every run of the pyra command shares, whether it codes a stream or
// a pyra file: exit statuses and the Outcome a run reports through, the
// settings of encode and decode, the kinds by word and extension, the
// choice of kind and rate, and the texts that messages are made of.
#ifndef PYRA_APPS_RUN_BASICS_H
#define PYRA_APPS_RUN_BASICS_H

#include <pyra/pyra.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "image_files.h"

namespace pyra_cli {

enum Exit_Status {
  EXIT_OK = 0,
  EXIT_USAGE = 1,
  EXIT_BAD_INPUT = 2,
  EXIT_IO = 3
};

int Exit_Of(pyra_files::Status status);
// A library failure: `decoding` tells an option the stream cannot meet
// (usage) from an image the codec cannot take (bad input).
int Exit_Of(pyra_status status, bool decoding);

struct Outcome {
  int status = EXIT_OK;
  std::string error;                 // one line when status is not EXIT_OK
  std::vector<std::string> notes;    // warnings and notes, one line each
  std::vector<std::string> details;  // notes for -v alone
  std::string summary;               // what was done, one line
  std::string times;                 // stage times, for -v
  std::string codec;                 // the codec a file went to, for batches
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
  std::string codec;       // grey, colour, plain; empty: output name, image
  int smoothing = 0;
  bool raw = false;  // `raw_layout` applies to signature-less inputs
  pyra_files::Raw_Layout raw_layout;
  bool drop_alpha = false;  // flatten alpha onto `background`
  pyra_files::Background background;
  bool strip = false;  // a pyra file takes none of the image's metadata
  int threads = 1;     // the library's threads for this one file
  int tile = 0;        // a pyra file's tile side; 0: the library's
  bool pyra = false;   // a batch writes pyra files (.pyra)
};

struct Decode_Settings {
  double rate = 0;  // 0: the whole file
  int reduce = 0;
  // A pyra file's region in full-image pixels; width 0: the whole image.
  int region_x = 0, region_y = 0, region_width = 0, region_height = 0;
  bool exact_tiles = false;  // leave a pyra file's tile edges unsmoothed
  std::string kind;  // empty: by the input's extension, then its header
  pyra_files::Format batch_format = pyra_files::Format::png;
  int threads = 1;
  // Pixels a decode may take (pyra_decode_options.max_pixels): unless
  // given (--max-pixels, 0 for none), pyra_default_max_pixels of the coded
  // bytes at hand, so that a forged head of a few bytes cannot ask for
  // gigapixels.
  bool max_pixels_given = false;
  uint64_t max_pixels = 0;
};

// The pixel limit of a decode from `coded_bytes`, as the settings say.
uint64_t Pixel_Limit(const Decode_Settings& settings, uint64_t coded_bytes);
// The refusal of a decode beyond the limit: the file, the library's
// `reason` (the pixels and the limit), where the limit comes from and how
// to lift it.
std::string Limit_Refusal(const std::string& path, const std::string& reason,
                          const Decode_Settings& settings,
                          uint64_t coded_bytes);

// "the greyscale codec", as messages name the codec of a kind.
const char* Codec_Name(pyra_kind kind);

// The kind for an image of `channels` (1 or 3, alpha gone) and `bits`,
// given the one asked (PYRA_ANY: by the image); `grey_in_rgb` is called
// when RGB could be coded as grey, and `keep_first` says it is to be.
Outcome Choose_Kind(const std::string& name, int channels, int bits,
                    pyra_kind asked, const std::function<bool()>& grey_in_rgb,
                    pyra_kind& kind, bool& keep_first);
std::string Alpha_Refusal(const std::string& name);
// The note on a PNM maxval other than 255 or 65535; "" for those.
std::string Maxval_Note(const std::string& input, int max_value, int bits);
// The encode's rate for the kind and settings: 0 lossless grey; beyond
// what the image can use for a target.
Outcome Fit_Rate(const Encode_Settings& settings, pyra_kind kind, int channels,
                 int bytes_per_sample, double& rate);
// The warning on a --rate above the bits per pixel of the raw samples, of
// the codecs that write every byte the rate asks for (colour, plain): the
// file outgrows the image. "" otherwise; grey stops at its lossless stream.
std::string Rate_Note(const std::string& name, const Encode_Settings& settings,
                      pyra_kind kind, int channels, int bytes_per_sample);

// An input's name as messages show it: "standard input" for "-".
std::string Shown(const std::string& path);
// The lower-case extension of a name, "" when it has none.
using pyra_files::Lower_Extension;
// `value` with `decimals` decimals.
std::string Fixed(double value, int decimals);

// Stage times for -v: each lap's milliseconds since the last, as text
// ("read 1.2 ms, encode 30.5 ms").
class Stopwatch {
 public:
  std::string Lap(const char* stage) {
    const auto now = std::chrono::steady_clock::now();
    const double ms =
        std::chrono::duration<double, std::milli>(now - last_).count();
    last_ = now;
    return std::string(laps_++ ? ", " : "") + stage + " " + Fixed(ms, 1) +
           " ms";
  }

 private:
  std::chrono::steady_clock::time_point last_ =
      std::chrono::steady_clock::now();
  int laps_ = 0;
};

// Library memory, released on every path.
struct Freed {
  void operator()(void* pointer) const { pyra_free(pointer); }
};

// Text as a terminal shows it: each byte of a control character (C0, DEL,
// C1) or of what is no UTF-8 written as \xHH, so that no name moves the
// cursor or breaks a report's line, and what it held stays readable.
std::string Printable(const std::string& text);
// Prints "pyra COMMAND: TEXT" on standard error, one line, Printable.
void Print_Message(const std::string& command, const std::string& text);

// The note on a file of several images (a TIFF of many pages), of which
// the first alone is read; "" for one image.
std::string Pages_Note(const std::string& path, int pages);

// Bits per pixel of `bytes` over an image of lines x pixels.
double Rate_Of(size_t bytes, int lines, int pixels);

// "WIDTH x HEIGHT" of an image of lines x pixels, as every message shows it.
std::string Size_Text(int lines, int pixels);

// `text` as a JSON string, quotes included: controls as \uXXXX, a byte
// that is no UTF-8 as U+FFFD, so that every line parses.
std::string Json_String(const std::string& text);

}  // namespace pyra_cli

#endif
