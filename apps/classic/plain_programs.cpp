// pyrabinpak and pyrabindec: the plain-bit codec's programs over the shared
// dialogue. Neither has a lossless mode; the encoder refuses an image whose
// numbers its header cannot carry.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "codec/plain_codec.h"
#include "dialogue.h"
#include "greyscale_program.h"
#include "programs.h"

namespace pyra::classic {

namespace {

using classic::Params;

// Infinity asks for as much as there is, as the largest rate does.
float Finite_Rate(float rate) { return std::min(rate, FLT_MAX); }

struct Plain_Bit_Program
    : classic::Greyscale_Program<pyra::plain::Encoder_Run,
                                 pyra::plain::Decoder_Run> {
  static constexpr const char* lossless_usage = "";

  static void Prepare(Encoder_Run& run, const Params& params) {
    pyra::plain::Prepare_Encoding(run, params.smoothing);
  }
  static void Encode(Encoder_Run& run, pyra::Byte_Sink& out) {
    pyra::plain::Encode(run, out);
  }
  static void Read_Header(Decoder_Run& run, pyra::Byte_Source& in) {
    pyra::plain::Read_Header(run, in);
  }
  static void Decode(Decoder_Run& run) { pyra::plain::Decode(run); }
};

// What pyrabinpak adds: a rate that must be above 0.
struct Plain_Bit_Encoder : Plain_Bit_Program {
  static constexpr const char* rate_prompt = "Rate (bits/pixel)";
  static void Set_Budget(Encoder_Run& run, Params& params) {
    pyra::plain::Set_Budget(run, Finite_Rate(params.bit_rate));
  }
};

// What pyrabindec adds: the rate is used as given, if it is a number.
struct Plain_Bit_Decoder : Plain_Bit_Program {
  static constexpr const char* rate_prompt = "Code rate (bits/pixel)";
  static float Set_Budget(Decoder_Run& run, Params& params) {
    if (std::isnan(params.bit_rate))
      Error("rate must be a number of bits/pixel");
    pyra::plain::Set_Budget(run, Finite_Rate(params.bit_rate));
    return params.bit_rate;
  }
};

}  // namespace

int Pyrabinpak_Main(int argc, char* argv[]) {
  return classic::Encoder_Main<Plain_Bit_Encoder>(argc, argv);
}

int Pyrabindec_Main(int argc, char* argv[]) {
  return classic::Decoder_Main<Plain_Bit_Decoder>(argc, argv);
}

}  // namespace pyra::classic
