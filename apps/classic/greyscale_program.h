// What the programs of both greyscale codecs (pyrapak and pyradec, and the
// plain-bit pyrabinpak and pyrabindec) add alike to the shared dialogue:
// samples of 1 or 2 bytes, a smoothing factor, and the size that the header
// carries. A program derives its hooks from Greyscale_Program over its
// codec's run types and adds the codec's own steps, texts and budgets.
#ifndef PYRA_APPS_GREYSCALE_PROGRAM_H
#define PYRA_APPS_GREYSCALE_PROGRAM_H

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "dialogue.h"
#include "classic/console.h"
#include "base/general.h"

namespace pyra::classic {

// A peak for the PSNR that gives a number: positive, finite, and with a
// finite square.
inline float Positive_Peak() {
  for (;;) {
    float peak = Input_Number("Peak value for PSNR computations");
    if (peak > 0 && std::isfinite(peak * peak)) return peak;
    fputs("Peak value must be a positive number: please repeat input.",
          stderr);
  }
}

template <class Encoder_Run_, class Decoder_Run_>
struct Greyscale_Program {
  using Encoder_Run = Encoder_Run_;
  using Decoder_Run = Decoder_Run_;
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
    params.dimension = {Int_Argument(argv[3], "number_lines"),
                        Int_Argument(argv[4], "pixels/line")};
    params.pel_bytes = Int_Argument(argv[5], "bytes/pixel");
    params.bit_rate = Rate_Argument(argv[6]);
    if (argc == 8) params.smoothing = Int_Argument(argv[7], "smoothing");
    return true;
  }

  static void Ask_Sample_Size(Params& params) {
    params.pel_bytes = Input_Int("Number of bytes per pixel");
  }

  static void Read_Image(Encoder_Run& run, const Params& params) {
    run.image.read_pic(params.dimension, params.pic_f_name, params.pel_bytes);
  }

  // A coded size above the encoders' limit is refused as they refuse it;
  // one too small for the image is refused by the image.
  static void Show_Size(const Decoder_Run& run, const Params&) {
    printf("\n  Image size = %d x %d, %d byte(s)/pixel\n", run.dimension.x,
           run.dimension.y, run.pel_bytes);
    if (run.smoothing != 0)
      printf("  Coded with smoothing factor %d\n", run.smoothing);
    Check_Image_Size(run.dimension);
  }

  // The peak of 2-byte samples is the user's to say.
  static float Squared_Peak(const Decoder_Run& run) {
    if (run.pel_bytes == 1) return SQUARED_PEAK_8_BITS;
    float peak = Positive_Peak();
    return peak * peak;
  }

  // The greyscale decoders read past the end of a file: their budgets never
  // stop at it.
  static bool Budget_Holds_Whole_File(const Decoder_Run&, const Params&) {
    return false;
  }
};

}  // namespace pyra::classic

#endif
