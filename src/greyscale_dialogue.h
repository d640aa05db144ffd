// What the greyscale programs add to the shared dialogues of
// program_dialogue.h: samples of 1 or 2 bytes, a smoothing factor, and the
// mean that the header carries. The Program types of the greyscale codecs
// derive from Greyscale_Program and add their own texts and budgets.
//
// Include this header after program_dialogue.h; it also uses the codec's
// pel_bytes, smoothing, mean and mean_shift by name.
#ifndef PYRA_GREYSCALE_DIALOGUE_H
#define PYRA_GREYSCALE_DIALOGUE_H

#include <cstdio>
#include <cstdlib>

#include "general.h"

struct Greyscale_Program {
  static constexpr const char* doc_file = "pyrapak.doc";
  static constexpr const char* usage_arguments =
      "\n\tpixels/line bytes/pixel bpp_rate [smoothing]";
  static constexpr const char* usage_end = " \n";

  // image_file coded_file lines pixels bytes/pixel rate [smoothing]
  static bool Read_Arguments(int argc, char* argv[]) {
    smoothing = 0;
    if (argc != 7 && argc != 8) return false;
    pic_f_name = argv[1];
    cod_f_name = argv[2];
    dimension = {atoi(argv[3]), atoi(argv[4])};
    pel_bytes = atoi(argv[5]);
    bit_rate = Rate_Argument(argv[6]);
    if (argc == 8) smoothing = atoi(argv[7]);
    return true;
  }

  static void Ask_Sample_Size() {
    pel_bytes = Input_Int("Number of bytes per pixel");
  }

  static void Read_Image() {
    image.read_pic(dimension, pic_f_name, pel_bytes);
    image.transform(smoothing);
    mean = image.mean;
    mean_shift = image.mean_shift;
  }

  // A coded size above the encoders' limit is refused as they refuse it;
  // one too small for the image is refused by the image.
  static void Show_Size() {
    printf("\n  Image size = %d x %d, %d byte(s)/pixel\n", dimension.x,
           dimension.y, pel_bytes);
    if (smoothing != 0) printf("  Coded with smoothing factor %d\n", smoothing);
    Check_Image_Size(dimension);
  }

  // The peak of 2-byte samples is the user's to say.
  static float Squared_Peak() {
    if (pel_bytes == 1) return SQUARED_PEAK_8_BITS;
    float peak = Input_Float("Peak value for PSNR computations");
    return peak * peak;
  }

  static void Reset_Image() {
    image.reset(dimension, pel_bytes, mean, mean_shift, smoothing);
  }
};

#endif
