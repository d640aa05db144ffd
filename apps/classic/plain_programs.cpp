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
    : classic::Greyscale_Program<pyra::plain::Encoder, pyra::plain::Decoder> {
  static constexpr const char* lossless_usage = "";
};

// What pyrabinpak adds: a rate that must be above 0, refused before the
// image is read.
struct Plain_Bit_Encoder : Plain_Bit_Program {
  static constexpr const char* rate_prompt = "Rate (bits/pixel)";
  static float Encoding_Rate(const Params& params) {
    const float rate = Finite_Rate(params.bit_rate);
    pyra::plain::Check_Encoding_Rate(rate);
    return rate;
  }
};

// What pyrabindec adds: the rate is used as given, if it is a number.
struct Plain_Bit_Decoder : Plain_Bit_Program {
  static constexpr const char* rate_prompt = "Code rate (bits/pixel)";
  static pyra::Rate_Budget Budget(const pyra::plain::Decoder& decoder,
                                  const Params& params) {
    if (std::isnan(params.bit_rate))
      Error(pyra::Fault::argument, "rate must be a number of bits/pixel");
    return {pyra::plain::Budget_Of_Rate(Finite_Rate(params.bit_rate),
                                        decoder.header().dimension),
            params.bit_rate};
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
