// pyrapak and pyradec: the greyscale codec's programs over the shared
// dialogue, with the hooks both greyscale codecs share
// (greyscale_program.h) and a lossless mode.
#include "dialogue.h"
#include "greyscale_program.h"
#include "codec/header_checks.h"
#include "programs.h"
#include "codec/colour_codec.h"
#include "codec/grey_codec.h"

namespace pyra::classic {

namespace {

using namespace pyra::grey;
using classic::Params;

struct Grey_Codec_Program
    : classic::Greyscale_Program<pyra::grey::Encoder_Run,
                                 pyra::grey::Decoder_Run> {
  static void Prepare(Encoder_Run& run, const Params& params) {
    Prepare_Encoding(run, params.smoothing);
  }

  static void Encode(Encoder_Run& run, pyra::Byte_Sink& out) {
    pyra::grey::Encode(run, out);
  }

  static void Read_Header(Decoder_Run& run, pyra::Byte_Source& in) {
    pyra::grey::Read_Header(run, in);
  }

  static void Decode(Decoder_Run& run) { pyra::grey::Decode(run); }
};

// What pyrapak adds to the shared encoding dialogue.
struct Greyscale_Encoder : Grey_Codec_Program {
  static constexpr const char* lossless_usage =
      "\n\nFor lossless compression use bpp_rate = 0";
  static constexpr const char* rate_prompt = "Rate (bits/pixel, 0 = lossless)";
  static void Set_Budget(Encoder_Run& run, Params& params) {
    params.bit_rate = pyra::grey::Set_Budget(run, params.bit_rate);
  }
};

// True when the file reads as a colour stream, which begins as a greyscale
// one does: its colour header holds a matrix that pyrachrom writes (rows of
// unit length at right angles), which the bits of a greyscale stream never
// give but by a chance far below 10^-12.
bool Is_Colour_Stream(const char* name) {
  classic::Coded_File_Input input(name);
  pyra::colour::Decoder_Run colour;
  try {
    pyra::colour::Read_Header(colour, input.source());
  } catch (const pyra::Failure&) {
    return false;  // too short for a colour header
  }
  return Colour_Matrix_Valid(colour.transf_matrix);
}

// What pyradec adds to the shared decoding dialogue.
struct Greyscale_Decoder : Grey_Codec_Program {
  static constexpr const char* lossless_usage =
      "\n\nFor lossless recovery use bpp_rate = 0";
  static constexpr const char* rate_prompt =
      "Code rate (bits/pixel, 0 = lossless)";
  static float Set_Budget(Decoder_Run& run, Params& params) {
    params.bit_rate = pyra::grey::Set_Budget(run, params.bit_rate);
    return params.bit_rate;
  }
  // Also refuses a mean that pyrapak never writes, and a colour stream.
  static void Show_Size(const Decoder_Run& run, const Params& params) {
    Grey_Codec_Program::Show_Size(run, params);
    pyra::grey::Check_Header(run);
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
