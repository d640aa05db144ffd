/*
 * Turns library and file statuses, kinds, settings and names into the exit codes, choices and
 * one-line texts a run reports. Nothing here keeps state: the words, extensions and codec names of
 * the kinds come from one constant table, and a refusal travels back as an Outcome with a non-zero
 * status. When coding, Choose_Kind has to come first, since Fit_Rate and Rate_Note take the kind
 * it settles and the channels left after it. Printable and Json_String walk text with the same
 * UTF-8 decoder, so both agree on what is a character, a control or a stray byte.
 */
#include "run_basics.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace pyra_cli {

using pyra_files::Status;

int Exit_Of(Status status) {
  switch (status) {
    case Status::ok:
      return EXIT_OK;
    case Status::usage:
      return EXIT_USAGE;
    case Status::bad_input:
      return EXIT_BAD_INPUT;
    default:
      return EXIT_IO;
  }
}

// The same argument error changes meaning with the direction: decoding, the options were wrong;
// encoding, the image was. Running out of memory counts with I/O failures, as neither is the
// input's fault.
int Exit_Of(pyra_status status, bool decoding) {
  switch (status) {
    case PYRA_OK:
      return EXIT_OK;
    case PYRA_ERROR_ARGUMENT:
      return decoding ? EXIT_USAGE : EXIT_BAD_INPUT;
    case PYRA_ERROR_IO:
    case PYRA_ERROR_MEMORY:
      return EXIT_IO;
    // Includes PYRA_ERROR_LIMIT: an image beyond the pixel limit counts as bad input.
    default:
      return EXIT_BAD_INPUT;
  }
}

// Starts from a fresh Outcome, so notes gathered before the failure are not carried into it.
Outcome Fail(int status, std::string error) {
  Outcome outcome;
  outcome.status = status;
  outcome.error = std::move(error);
  return outcome;
}

namespace {

// Each kind's word, coded file extension and codec, as messages name them.
struct Kind_Names {
  pyra_kind kind;
  const char* word;
  const char* extension;
  const char* codec;
};
constexpr Kind_Names KINDS[] = {
    {PYRA_GREY, "grey", ".pyr", "the greyscale codec"},
    {PYRA_COLOUR, "colour", ".pyrc", "the colour codec"},
    {PYRA_PLAIN, "plain", ".pyrb", "the plain-bit codec"},
};

// Null for PYRA_ANY, which has no row; each caller puts its own fallback text in place of it.
const Kind_Names* Names_Of(pyra_kind kind) {
  for (const Kind_Names& names : KINDS)
    if (names.kind == kind) return &names;
  return nullptr;
}

}  // namespace

// The match is exact and case-sensitive. An empty word, meaning the option was not given, matches
// no row and gives PYRA_ANY.
pyra_kind Kind_Of_Word(const std::string& word) {
  for (const Kind_Names& names : KINDS)
    if (word == names.word) return names.kind;
  return PYRA_ANY;
}

pyra_kind Kind_Of_Name(const std::string& path) {
  // The dot is put back because the table's extensions carry one; a name without an extension
  // becomes "." and matches no row.
  const std::string extension = "." + Lower_Extension(path);
  for (const Kind_Names& names : KINDS)
    if (extension == names.extension) return names.kind;
  return PYRA_ANY;
}

const char* Kind_Word(pyra_kind kind) {
  const Kind_Names* names = Names_Of(kind);
  return names ? names->word : "unknown";
}

const char* Kind_Extension(pyra_kind kind) {
  const Kind_Names* names = Names_Of(kind);
  return names ? names->extension : "";
}

const char* Codec_Name(pyra_kind kind) {
  const Kind_Names* names = Names_Of(kind);
  return names ? names->codec : "a codec";
}

std::string Stem_Of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = base.find_last_of('.');
  // Only the last extension goes ("a.tar.gz" gives "a.tar"), and a leading dot is part of the
  // name, so ".hidden" stays whole.
  if (dot != std::string::npos && dot > 0) base.erase(dot);
  return base.empty() || base == "-" ? "stdin" : base;
}

Outcome Choose_Kind(const std::string& name, int channels, int bits,
                    pyra_kind asked, const std::function<bool()>& grey_in_rgb,
                    pyra_kind& kind, bool& keep_first) {
  Outcome outcome;
  keep_first = false;
  // The callback comes last so that it runs just for RGB not asked to be colour. With colour
  // asked, three equal channels stay colour.
  if (channels == 3 && asked != PYRA_COLOUR && grey_in_rgb()) {
    keep_first = true;
    // Changes the local count alone: the checks below then see a grey image, but the caller must
    // reduce the image itself when `keep_first` is set.
    channels = 1;
    if (asked == PYRA_ANY)
      outcome.notes.push_back(name +
                              ": grey stored as RGB (three equal "
                              "channels): coded with the greyscale codec");
  }
  // From here on `asked` is a real kind. For example, 16-bit RGB with equal channels becomes grey
  // and passes, while with differing channels it becomes colour and is refused for its depth
  // below.
  if (asked == PYRA_ANY) asked = channels == 1 ? PYRA_GREY : PYRA_COLOUR;
  if (asked == PYRA_COLOUR && channels == 1)
    return Fail(EXIT_BAD_INPUT, name +
                                    ": is greyscale and the colour codec "
                                    "takes RGB; use --codec grey (.pyr)");
  if (asked != PYRA_COLOUR && channels == 3)
    return Fail(EXIT_BAD_INPUT,
                name + ": is RGB and " + Codec_Name(asked) +
                    " takes greyscale; use --codec colour (.pyrc)");
  if (asked == PYRA_COLOUR && bits == 16)
    return Fail(EXIT_BAD_INPUT,
                name +
                    ": has 16-bit RGB samples and the colour codec takes 8; "
                    "convert it to 8 bits, or to grey and use --codec grey");
  kind = asked;
  return outcome;
}

std::string Alpha_Refusal(const std::string& name) {
  return name +
         ": has an alpha channel, which no codec keeps; flatten it onto "
         "white with --drop-alpha, or onto another colour with --background";
}

std::string Maxval_Note(const std::string& input, int max_value, int bits) {
  if (max_value == 255 || max_value == 65535) return "";
  return Shown(input) + ": maxval " + std::to_string(max_value) +
         " is not stored: the samples are coded as they are and decode with "
         "maxval " +
         (bits == 16 ? "65535" : "255");
}

Outcome Fit_Rate(const Encode_Settings& settings, pyra_kind kind, int channels,
                 int bytes_per_sample, double& rate) {
  // A target outranks both --rate and --lossless, for every kind.
  const bool target = settings.psnr > 0 || settings.byte_target > 0;
  if (kind == PYRA_GREY) {
    // Grey with no rate given also ends at 0, which means lossless.
    rate = settings.lossless || target ? 0 : settings.rate;
    return {};
  }
  if (target) {
    // Twice the raw size, so that the target and not the rate ends the stream: 8-bit RGB gets 48
    // bits per pixel against 24 raw.
    rate = 16.0 * channels * bytes_per_sample;
    return {};
  }
  // Written as a negation so that a NaN is refused too. --lossless is not looked at here, so a
  // batch may give it for its grey images along with a --rate for the others.
  if (!(settings.rate > 0))
    return Fail(EXIT_USAGE,
                std::string(Codec_Name(kind)) +
                    " has no lossless mode: give a rate, for "
                    "example --rate 1 (bits per pixel), or a target, "
                    "--psnr or --bytes");
  rate = settings.rate;
  return {};
}

uint64_t Pixel_Limit(const Decode_Settings& settings, uint64_t coded_bytes) {
  // A given limit of 0 is passed on as it is and means no limit, which is why a separate flag
  // tells whether one was given.
  return settings.max_pixels_given ? settings.max_pixels
                                   : pyra_default_max_pixels(coded_bytes);
}

std::string Limit_Refusal(const std::string& path, const std::string& reason,
                          const Decode_Settings& settings,
                          uint64_t coded_bytes) {
  const std::string source = settings.max_pixels_given
                                 ? "the limit --max-pixels sets"
                                 : "the default limit for " +
                                       std::to_string(coded_bytes) +
                                       " coded bytes";
  return Shown(path) + ": " + reason + " (" + source +
         "); --max-pixels N sets another limit, --max-pixels 0 lifts it";
}

std::string Rate_Note(const std::string& name, const Encode_Settings& settings,
                      pyra_kind kind, int channels, int bytes_per_sample) {
  // Bits per pixel of the raw samples: 24 for 8-bit RGB, 16 for 16-bit grey.
  const int raw = 8 * channels * bytes_per_sample;
  if (kind == PYRA_GREY || settings.psnr > 0 || settings.byte_target > 0 ||
      !(settings.rate > raw))
    return "";
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.6g", settings.rate);
  return "warning: " + name + ": --rate " + rate + " is more than the " +
         std::to_string(raw) +
         " bits/pixel of the raw samples: the coded file is larger than the "
         "image itself (--psnr finds the fewest bytes for a quality)";
}

std::string Shown(const std::string& path) {
  return path == "-" ? "standard input" : Printable(path);
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

namespace {

// The code point of the UTF-8 sequence at `text` (`size` bytes left) and
// its length; length 0 when the bytes there are no valid sequence
// (overlong forms, surrogates and values beyond U+10FFFF included).
size_t Utf8_Sequence(const unsigned char* text, size_t size, uint32_t& code) {
  // Reads the first byte unchecked, so `size` must be at least 1. `code` may hold a partial value
  // when the result is 0.
  const unsigned char lead = text[0];
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  const size_t length = lead >= 0xF0   ? 4
                        : lead >= 0xE0 ? 3
                        : lead >= 0xC0 ? 2
                                       : 0;
  // A lead of 0x80 to 0xBF is a continuation byte and got length 0 above. The size test must
  // precede the loop, which reads `length` bytes.
  if (length == 0 || lead > 0xF4 || length > size) return 0;
  // The mask keeps the lead's payload bits. For C3 A9: 0xC3 & 0x1F is 3, then 3 << 6 | 0x29 gives
  // 0xE9.
  code = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    code = code << 6 | (text[i] & 0x3F);
  }
  // The least code point that needs each length, indexed by length: C0 80 decodes to 0, below
  // 0x80, and is refused.
  static constexpr uint32_t LEAST[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < LEAST[length] || code > 0x10FFFF ||
      (code >= 0xD800 && code <= 0xDFFF))
    return 0;
  return length;
}

// C0 and C1 controls and DEL: what a terminal may take as a command.
bool Is_Control(uint32_t code) {
  return code < 0x20 || (code >= 0x7F && code < 0xA0);
}

// `form` must hold exactly one conversion for an unsigned value, and its text must fit 15
// characters.
std::string Hex_Escape(const char* form, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, form, value);
  return text;
}

}  // namespace

std::string Printable(const std::string& text) {
  std::string shown;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t at = 0; at < text.size();) {
    uint32_t code = 0;
    size_t length = Utf8_Sequence(bytes + at, text.size() - at, code);
    // A control can be longer than a byte: U+0085 is C2 85 and shows as \xc2\x85. Backslashes pass
    // unchanged, so running text through here twice gives the same as once.
    if (length == 0 || Is_Control(code)) {
      // Each byte of it as \xHH: visible, and one line whatever it held.
      length = std::max<size_t>(length, 1);
      for (size_t i = 0; i < length; ++i)
        shown += Hex_Escape("\\x%02x", bytes[at + i]);
    } else {
      shown.append(text, at, length);
    }
    at += length;
  }
  return shown;
}

// Escapes the whole text, which covers names that were put into it without Shown; a line break
// inside becomes \x0a.
void Print_Message(const std::string& command, const std::string& text) {
  std::fprintf(stderr, "pyra %s: %s\n", command.c_str(),
               Printable(text).c_str());
}

std::string Pages_Note(const std::string& path, int pages) {
  if (pages <= 1) return "";
  return Shown(path) + ": holds " + std::to_string(pages) +
         " pages; page 1 alone is read, " +
         (pages == 2 ? std::string("page 2 is")
                     : "pages 2 to " + std::to_string(pages) + " are") +
         " ignored";
}

// Both factors are doubles before they multiply, so large sides cannot overflow an int. 8192 bytes
// over 256 x 256 pixels give 1.0.
double Rate_Of(size_t bytes, int lines, int pixels) {
  return 8.0 * static_cast<double>(bytes) /
         (static_cast<double>(lines) * pixels);
}

// Takes lines first but writes the width first.
std::string Size_Text(int lines, int pixels) {
  return std::to_string(pixels) + " x " + std::to_string(lines);
}

std::string Json_String(const std::string& text) {
  std::string quoted = "\"";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t at = 0; at < text.size();) {
    uint32_t code = 0;
    const size_t length = Utf8_Sequence(bytes + at, text.size() - at, code);
    if (length == 0) {
      quoted += "\\ufffd";  // a byte that is no UTF-8: JSON holds text only
      at += 1;
      continue;
    }
    if (code == '"' || code == '\\')
      quoted += std::string("\\") + static_cast<char>(code);
    else if (Is_Control(code))
      quoted += Hex_Escape("\\u%04x", code);
    else
      quoted.append(text, at, length);
    at += length;
  }
  return quoted + "\"";
}

}  // namespace pyra_cli
