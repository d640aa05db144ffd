// pyrapak and pyradec: the greyscale codec's programs over the shared
// dialogue, with samples of 1 or 2 bytes, a smoothing factor, and the mean
// that the header carries.
#include <cstdio>
#include <cstdlib>

#include "dialogue.h"
#include "programs.h"
#include "pyrapak.h"

namespace {

using namespace pyra::grey;
using classic::Params;

struct Greyscale_Program {
  using Encoder_Run = pyra::grey::Encoder_Run;
  using Decoder_Run = pyra::grey::Decoder_Run;
  static constexpr const char* doc_file = "pyrapak.doc";
  static constexpr const char* usage_arguments =
      "\n\tpixels/line bytes/pixel bpp_rate [smoothing]";
  static constexpr const char* usage_end = " \n";

  // image_file coded_file lines pixels bytes/pixel rate [smoothing]
  static bool Read_Arguments(int argc, char* argv[], Params& params) {
    params.smoothing = 0;
    if (argc != 7 && argc != 8) return false;
    params.pic_f_name = argv[1];
    params.cod_f_name = argv[2];
    params.dimension = {atoi(argv[3]), atoi(argv[4])};
    params.pel_bytes = atoi(argv[5]);
    params.bit_rate = classic::Rate_Argument(argv[6]);
    if (argc == 8) params.smoothing = atoi(argv[7]);
    return true;
  }

  static void Ask_Sample_Size(Params& params) {
    params.pel_bytes = Input_Int("Number of bytes per pixel");
  }

  static void Read_Image(Encoder_Run& run, const Params& params) {
    run.image.read_pic(params.dimension, params.pic_f_name, params.pel_bytes);
  }

  static void Prepare(Encoder_Run& run, const Params& params) {
    Prepare_Encoding(run, params.smoothing);
  }

  static void Encode(Encoder_Run& run, pyra::Byte_Sink& out) {
    pyra::grey::Encode(run, out);
  }

  static void Read_Header(Decoder_Run& run, pyra::Byte_Source& in) {
    pyra::grey::Read_Header(run, in);
  }

  // A coded size above the encoders' limit is refused as they refuse it;
  // one too small for the image is refused by the image.
  static void Show_Size(const Decoder_Run& run) {
    printf("\n  Image size = %d x %d, %d byte(s)/pixel\n", run.dimension.x,
           run.dimension.y, run.pel_bytes);
    if (run.smoothing != 0)
      printf("  Coded with smoothing factor %d\n", run.smoothing);
    classic::Check_Image_Size(run.dimension);
  }

  // The peak of 2-byte samples is the user's to say.
  static float Squared_Peak(const Decoder_Run& run) {
    if (run.pel_bytes == 1) return classic::SQUARED_PEAK_8_BITS;
    float peak = Input_Float("Peak value for PSNR computations");
    return peak * peak;
  }

  static void Decode(Decoder_Run& run) { pyra::grey::Decode(run); }
};

// What pyrapak adds to the shared encoding dialogue.
struct Greyscale_Encoder : Greyscale_Program {
  static constexpr const char* lossless_usage =
      "\n\nFor lossless compression use bpp_rate = 0";
  static constexpr const char* rate_prompt = "Rate (bits/pixel, 0 = lossless)";
  static void Set_Budget(Encoder_Run& run, Params& params) {
    params.bit_rate = pyra::grey::Set_Budget(run, params.bit_rate);
  }
};

// What pyradec adds to the shared decoding dialogue.
struct Greyscale_Decoder : Greyscale_Program {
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
