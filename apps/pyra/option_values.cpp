/*
 * Turns the text of command-line option values into numbers, colours, sizes and regions, or into a
 * one-line refusal. A parser returns true with its outputs set, or false with `error` written, and
 * leaves `error` alone on success. Decimal values go through Parse_Decimal and bounded integers
 * through Parse_Whole; the parsers above them add their own limits and replace the inner message
 * with one that quotes the whole value. Outputs count only after true, since some are written
 * before the range check. No state is kept between calls.
 */
#include "option_values.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image_files.h"
#include "pyra/pyra.h"
#include "run_basics.h"

namespace pyra_cli {

namespace {

// Parses a decimal number: digits, a point, an exponent; nothing else.
// Overflow gives the largest double, underflow of a non-zero number the
// smallest positive one.
bool Parse_Decimal(const std::string& text, double& value) {
  // strtod also takes leading spaces, "inf", "nan" and hex, so the characters are checked first.
  // At least one digit is required, which refuses "." and "e".
  if (text.empty() || text.size() > 100 ||
      text.find_first_not_of("0123456789.eE+-") != std::string::npos ||
      text.find_first_of("0123456789") == std::string::npos)
    return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  // The allowed characters can still be badly ordered: for "1.2.3" strtod stops at the second
  // point, so `end` falls short of the text's end.
  if (end != text.c_str() + text.size()) return false;
  if (errno == ERANGE && std::isinf(value))
    value = std::copysign(DBL_MAX, value);
  // Looks for a digit other than 0 before the exponent. In "0e5" the 5 comes after the "e", so the
  // number is a true zero; in "1e-999" the 1 comes before it.
  const bool non_zero =
      text.find_first_of("123456789") < text.find_first_of("eE");
  // ERANGE may also be set for tiny results that are not 0; those keep their value. The sign is
  // kept too, so "-1e-999" stays below 0 and a check for 0 or above refuses it.
  if (errno == ERANGE && value == 0 && non_zero)
    value = text[0] == '-' ? -DBL_TRUE_MIN : DBL_TRUE_MIN;
  return std::isfinite(value);
}

std::string Got(const std::string& text) {
  return " (got " + Quoted_Value(text) + ")";
}

}  // namespace

std::string Quoted_Value(const std::string& text) {
  // Counted in bytes of the raw text, before Printable, so what is shown may be longer than 40.
  constexpr size_t LONGEST_SHOWN = 40;
  return "'" + Printable(text.substr(0, LONGEST_SHOWN)) +
         (text.size() > LONGEST_SHOWN ? "...'" : "'");
}

bool Parse_Encode_Rate(const std::string& text, double& rate,
                       std::string& error) {
  if (Parse_Decimal(text, rate) && rate > 0) return true;
  error = "--rate must be a number of bits per pixel above 0" + Got(text) +
          "; use --lossless for lossless grey";
  return false;
}

bool Parse_Decode_Rate(const std::string& text, double& rate,
                       std::string& error) {
  if (Parse_Decimal(text, rate) && rate >= 0) {
    // "-0" parses to negative zero, which passes the >= 0 test; it is replaced by plain 0.
    if (rate == 0 && text[0] == '-') rate = 0;
    return true;
  }
  error = "--rate must be a number of bits per pixel, 0 or above" + Got(text) +
          "; 0 decodes the whole file";
  return false;
}

bool Parse_Whole(const char* option, const std::string& text, long least,
                 long most, long& value, std::string& error) {
  char* end = nullptr;
  errno = 0;
  // One leading sign may be skipped: the comparison gives 1 as the search start when there is one,
  // else 0. The size test then refuses a sign with no digits after it.
  bool digits =
      !text.empty() &&
      text.find_first_not_of("0123456789", text[0] == '-' || text[0] == '+') ==
          std::string::npos &&
      text.size() > static_cast<size_t>(text[0] == '-' || text[0] == '+');
  value = digits ? std::strtol(text.c_str(), &end, 10) : 0;
  // strtol clamps a number too large for a long and sets ERANGE. Without the errno test, a clamped
  // value could pass when `most` is LONG_MAX.
  if (digits && errno == 0 && value >= least && value <= most) return true;
  error = std::string(option) + " must be a whole number from " +
          std::to_string(least) + " to " + std::to_string(most) + Got(text);
  return false;
}

bool Parse_Word(const char* option, const std::string& text,
                const std::vector<std::string>& words, std::string& error) {
  for (const std::string& word : words)
    if (text == word) return true;
  error = std::string(option) + " must be ";
  // Joins the words as a sentence does: three give "a, b or c", two give "a or b".
  for (size_t i = 0; i < words.size(); ++i)
    error += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
  error += Got(text);
  return false;
}

bool Parse_Size(const std::string& text, int& width, int& height,
                std::string& error) {
  const size_t x = text.find('x');
  long read_width = 0, read_height = 0;
  std::string ignored;
  // Parse_Whole accepts a sign, so the isdigit tests refuse "+5x5". They come last: by then both
  // parts are known not to be empty, so text[x + 1] is a real character. A second "x" ends up in
  // the height part and fails there.
  if (x != std::string::npos &&
      Parse_Whole("", text.substr(0, x), 1, pyra_files::MAX_SIDE, read_width,
                  ignored) &&
      Parse_Whole("", text.substr(x + 1), 1, pyra_files::MAX_SIDE, read_height,
                  ignored) &&
      std::isdigit(static_cast<unsigned char>(text[0])) &&
      std::isdigit(static_cast<unsigned char>(text[x + 1]))) {
    width = static_cast<int>(read_width);
    height = static_cast<int>(read_height);
    return true;
  }
  // The 8192 is written out here while the check uses MAX_SIDE, so the two must be changed
  // together.
  error = "--size must be WIDTHxHEIGHT, 1 to 8192 each" + Got(text);
  return false;
}

namespace {

// FIRST:LAST:STEP with 0 < FIRST <= LAST and STEP > 0, at most 1000 steps.
bool Parse_Range(const std::string& text, std::vector<double>& values) {
  constexpr double MOST_STEPS = 1000;
  const size_t first_colon = text.find(':');
  const size_t second_colon = first_colon == std::string::npos
                                  ? first_colon
                                  : text.find(':', first_colon + 1);
  double first = 0, last = 0, step = 0;
  // The negated comparisons also refuse a NaN. first + step > first refuses a step so small that
  // adding it changes nothing, such as 1e-20 from 1. A third colon falls into the step's text,
  // which Parse_Decimal refuses.
  if (second_colon == std::string::npos ||
      !Parse_Decimal(text.substr(0, first_colon), first) ||
      !Parse_Decimal(
          text.substr(first_colon + 1, second_colon - first_colon - 1), last) ||
      !Parse_Decimal(text.substr(second_colon + 1), step) || !(first > 0) ||
      !(last >= first) || !(step > 0) || !(first + step > first) ||
      !((last - first) / step <= MOST_STEPS))
    return false;
  values.clear();
  // Each value is computed from `i`, so rounding errors do not add up. 0.1:0.3:0.1 reaches
  // 0.30000000000000004 at i = 2, just past 0.3, and the small allowance keeps it. Both ends
  // count: 1:1001:1 is 1000 steps and gives 1001 values.
  for (int i = 0; i <= MOST_STEPS && first + i * step <= last + step * 1e-9;
       ++i)
    values.push_back(first + i * step);
  return true;
}

}  // namespace

bool Parse_Rates(const std::string& text, std::vector<double>& rates,
                 std::string& error) {
  if (Parse_Range(text, rates)) return true;
  error =
      "--rates must be FIRST:LAST:STEP in bits per pixel, 0 < FIRST <= "
      "LAST, at most 1000 steps" +
      Got(text);
  return false;
}

bool Parse_Psnrs(const std::string& text, std::vector<double>& psnrs,
                 std::string& error) {
  if (Parse_Range(text, psnrs)) return true;
  error =
      "--psnrs must be FIRST:LAST:STEP in dB, 0 < FIRST <= LAST, at most "
      "1000 steps" +
      Got(text);
  return false;
}

bool Parse_Psnr(const std::string& text, double& psnr, std::string& error) {
  // The upper limit also refuses an overflowing number such as "1e999", which Parse_Decimal turns
  // into the largest double.
  if (Parse_Decimal(text, psnr) && psnr > 0 && psnr <= 1000) return true;
  error = "--psnr must be a PSNR in dB above 0, up to 1000" + Got(text);
  return false;
}

bool Parse_Byte_Count(const std::string& text, size_t& bytes,
                      std::string& error) {
  // Eighteen digits stay below 2^63, so strtoull cannot overflow and errno needs no check. Signs
  // are refused because strtoull would wrap "-1" to a huge number.
  const bool digits = !text.empty() && text.size() <= 18 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  if (digits) {
    bytes = static_cast<size_t>(std::strtoull(text.c_str(), nullptr, 10));
    if (bytes > 0) return true;
  }
  error = "--bytes must be a whole number of bytes above 0" + Got(text);
  return false;
}

bool Parse_Background(const std::string& text, pyra_files::Background& colour,
                      std::string& error) {
  unsigned red = 0, green = 0, blue = 0;
  char end = 0;
  // The digits are checked before sscanf, since %2x would also skip spaces and take a sign.
  // "#ff8000" gives 255, 128, 0.
  const bool hex =
      text.size() == 7 && text[0] == '#' &&
      text.find_first_not_of("0123456789abcdefABCDEF", 1) ==
          std::string::npos &&
      std::sscanf(text.c_str() + 1, "%2x%2x%2x", &red, &green, &blue) == 3;
  // The trailing %c must find nothing: "1,2,3,4" makes sscanf return 4, not 3. %3u reads at most
  // three digits, so "1000,0,0" stops at the missing comma.
  const bool decimal =
      !hex && text.find_first_not_of("0123456789,") == std::string::npos &&
      std::sscanf(text.c_str(), "%3u,%3u,%3u%c", &red, &green, &blue, &end) ==
          3 &&
      red <= 255 && green <= 255 && blue <= 255;
  if (text == "white" || text == "black") {
    red = green = blue = text == "white" ? 255 : 0;
  } else if (!hex && !decimal) {
    error =
        "--background must be white, black, #RRGGBB or R,G,B from 0 to "
        "255" +
        Got(text);
    return false;
  }
  colour.red = static_cast<uint8_t>(red);
  colour.green = static_cast<uint8_t>(green);
  colour.blue = static_cast<uint8_t>(blue);
  return true;
}

bool Parse_Pixel_Count(const std::string& text, uint64_t& pixels,
                       std::string& error) {
  // Unlike Parse_Byte_Count, 0 is accepted here and passed on as it is.
  if (!text.empty() && text.size() <= 18 &&
      text.find_first_not_of("0123456789") == std::string::npos) {
    pixels = std::strtoull(text.c_str(), nullptr, 10);
    return true;
  }
  error = "--max-pixels must be a whole number of pixels, 0 for no limit" +
          Got(text);
  return false;
}

bool Parse_Tile(const std::string& text, int& tile, std::string& error) {
  long value = 0;
  std::string ignored;
  // The lower bound keeps out 0, which is also a multiple of the step. With a step of 256, 300 is
  // in range but leaves 44 and is refused.
  if (Parse_Whole("--tile", text, PYRA_TILE_STEP, PYRA_MAX_SIDE, value,
                  ignored) &&
      value % PYRA_TILE_STEP == 0) {
    tile = static_cast<int>(value);
    return true;
  }
  error = "--tile must be a multiple of " + std::to_string(PYRA_TILE_STEP) +
          " from " + std::to_string(PYRA_TILE_STEP) + " to " +
          std::to_string(PYRA_MAX_SIDE) + Got(text);
  return false;
}

bool Parse_Region(const std::string& text, int& x, int& y, int& width,
                  int& height, std::string& error) {
  long values[4] = {};
  size_t start = 0;
  bool taken = true;
  std::string ignored;
  for (int i = 0; i < 4 && taken; ++i) {
    const size_t comma = text.find(',', start);
    // The first three numbers must be followed by a comma and the fourth must not, so both "1,2,3"
    // and "1,2,3,4,5" fail.
    if ((i < 3) == (comma == std::string::npos)) taken = false;
    const std::string part = text.substr(start, comma - start);
    taken = taken && !part.empty() &&
            std::isdigit(static_cast<unsigned char>(part[0])) &&
            Parse_Whole("", part, i < 2 ? 0 : 1, PYRA_FILE_MAX_SIDE, values[i],
                        ignored);
    // Without a comma this wraps to 0, which does no harm: the loop ends there, either after the
    // fourth number or because `taken` is false.
    start = comma + 1;
  }
  // The outputs are written only once all four numbers have passed. Whether the region lies inside
  // an image is not decided here.
  if (taken) {
    x = static_cast<int>(values[0]);
    y = static_cast<int>(values[1]);
    width = static_cast<int>(values[2]);
    height = static_cast<int>(values[3]);
    return true;
  }
  error =
      "--region must be X,Y,WIDTH,HEIGHT in pixels of the full image: "
      "left and top from 0, a width and height from 1" +
      Got(text);
  return false;
}

}  // namespace pyra_cli
