// pyrapak and pyradec: the greyscale codec's programs over the shared
// dialogue, with the hooks both greyscale codecs share
// (greyscale_program.h) and a lossless mode.
#include "dialogue.h"
#include "greyscale_program.h"
#include "programs.h"
#include "pyrapak.h"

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
};

}  // namespace

int Pyrapak_Main(int argc, char* argv[]) {
  return classic::Encoder_Main<Greyscale_Encoder>(argc, argv);
}

int Pyradec_Main(int argc, char* argv[]) {
  return classic::Decoder_Main<Greyscale_Decoder>(argc, argv);
}
