// The values of the pyra command's options, checked as text: every value a
// user can type is either taken or refused with one line that names the
// option and the value, such as
//   --rate must be a number of bits per pixel above 0 (got 'nan')
#ifndef PYRA_APPS_OPTION_VALUES_H
#define PYRA_APPS_OPTION_VALUES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image_files.h"

namespace pyra_cli {

// The value as a message shows it: quoted, Printable (run_basics.h), long
// ones cut.
std::string Quoted_Value(const std::string& text);

// A rate in bits per pixel: a decimal number (no "inf", "nan" or hex).
// One that overflows a double is taken as the largest (all there is), one
// that underflows to 0 as the smallest positive (the smallest stream).
// encode takes rates above 0; decode 0 too (0: the whole file).
bool Parse_Encode_Rate(const std::string& text, double& rate,
                       std::string& error);
bool Parse_Decode_Rate(const std::string& text, double& rate,
                       std::string& error);

// A whole number from `least` to `most`.
bool Parse_Whole(const char* option, const std::string& text, long least,
                 long most, long& value, std::string& error);

// One of `words` (a kind, a codec, a format).
bool Parse_Word(const char* option, const std::string& text,
                const std::vector<std::string>& words, std::string& error);

// "WIDTHxHEIGHT", each 1 to 8192.
bool Parse_Size(const std::string& text, int& width, int& height,
                std::string& error);

// "FIRST:LAST:STEP" with 0 < FIRST <= LAST and STEP > 0, at most 1000
// values; the last one is kept even when the steps pass it by rounding.
// Rates in bits per pixel (--rates), PSNR targets in dB (--psnrs).
bool Parse_Rates(const std::string& text, std::vector<double>& rates,
                 std::string& error);
bool Parse_Psnrs(const std::string& text, std::vector<double>& psnrs,
                 std::string& error);

// A PSNR target in dB, above 0 and at most 1000 (beyond any decode but an
// exact one).
bool Parse_Psnr(const std::string& text, double& psnr, std::string& error);

// A coded size in bytes, above 0.
bool Parse_Byte_Count(const std::string& text, size_t& bytes,
                      std::string& error);

// The colour alpha is flattened onto: white, black, #RRGGBB (hex) or
// R,G,B (each 0 to 255).
bool Parse_Background(const std::string& text, pyra_files::Background& colour,
                      std::string& error);

// A decode's largest number of pixels; 0: no limit.
bool Parse_Pixel_Count(const std::string& text, uint64_t& pixels,
                       std::string& error);

// A pyra file's tile side: a multiple of 256 from 256 to 8192.
bool Parse_Tile(const std::string& text, int& tile, std::string& error);

// A region "X,Y,WIDTH,HEIGHT" in full-image pixels: X and Y from 0, the
// width and height from 1, each at most a pyra file's largest side.
bool Parse_Region(const std::string& text, int& x, int& y, int& width,
                  int& height, std::string& error);

}  // namespace pyra_cli

#endif
