// pyrapak and pyradec: the greyscale codec's programs over the shared
// dialogue, with the hooks both greyscale codecs share
// (greyscale_program.h) and a lossless mode.
#include "codec/colour_codec.h"
#include "codec/grey_codec.h"
#include "codec/header_checks.h"
#include "dialogue.h"
#include "greyscale_program.h"
#include "programs.h"

namespace pyra::classic {

namespace {

using classic::Params;

struct Grey_Codec_Program
    : classic::Greyscale_Program<pyra::grey::Encoder, pyra::grey::Decoder> {};

// What pyrapak adds to the shared encoding dialogue.
struct Greyscale_Encoder : Grey_Codec_Program {
  static constexpr const char* lossless_usage =
      "\n\nFor lossless compression use bpp_rate = 0";
  static constexpr const char* rate_prompt = "Rate (bits/pixel, 0 = lossless)";
  static float Encoding_Rate(const Params& params) { return params.bit_rate; }
};

// True when the file reads as a colour stream, which begins as a greyscale
// one does: its colour header holds a matrix that pyrachrom writes (rows of
// unit length at right angles), which the bits of a greyscale stream never
// give but by a chance far below 10^-12.
bool Is_Colour_Stream(const char* name) {
  classic::Coded_File_Input input(name);
  try {
    pyra::colour::Decoder colour(input.source(), pyra::Decode_Options());
    return Colour_Matrix_Valid(colour.header().matrix);
  } catch (const pyra::Failure&) {
    return false;  // too short for a colour header
  }
}

// What pyradec adds to the shared decoding dialogue.
struct Greyscale_Decoder : Grey_Codec_Program {
  static constexpr const char* lossless_usage =
      "\n\nFor lossless recovery use bpp_rate = 0";
  static constexpr const char* rate_prompt =
      "Code rate (bits/pixel, 0 = lossless)";
  // A lossless rate stands for 8 bits per pixel, in the sweep's rates too.
  static pyra::Rate_Budget Budget(const pyra::grey::Decoder& decoder,
                                  Params& params) {
    const pyra::Rate_Budget budget =
        pyra::grey::Budget_Of_Rate(params.bit_rate, decoder.header().dimension);
    params.bit_rate = budget.rate;
    return budget;
  }
  // Also refuses a mean that pyrapak never writes, and a colour stream.
  static void Show_Size(const pyra::grey::Decoder& decoder,
                        const Params& params) {
    Grey_Codec_Program::Show_Size(decoder, params);
    decoder.check_header();
    if (Is_Colour_Stream(params.cod_f_name))
      Error(pyra::Fault::stream, "invalid < Decoder > file");
  }
};

}  // namespace

int Pyrapak_Main(int argc, char* argv[]) {
  return classic::Encoder_Main<Greyscale_Encoder>(argc, argv);
}

int Pyradec_Main(int argc, char* argv[]) {
  return classic::Decoder_Main<Greyscale_Decoder>(argc, argv);
}

}  // namespace pyra::classic
