// The first steps of an encoding run that both greyscale codecs (the S+P
// and the plain-bit one) take alike: transform the loaded image, keep the
// header fields it gives, find the maxima and the first bit plane.
#ifndef PYRA_CODEC_GREYSCALE_PREPARATION_H
#define PYRA_CODEC_GREYSCALE_PREPARATION_H

#include "base/progress.h"
#include "image/grey_image.h"

namespace pyra {

template <class Encoder_Run>
void Transform_And_Find_Maxima(Encoder_Run& run, int smoothing) {
  run.image.progress = run.progress;
  run.image.transform(smoothing);
  run.smoothing = smoothing;
  run.mean = run.image.mean;
  run.mean_shift = run.image.mean_shift;
  run.bytes_per_sample = run.image.bytes_per_sample;
  run.pyramid_dim = run.image.pyr_dim;
  run.pyramid_levels = Tree_Levels(run.pyramid_dim);
  pyra::Begin(run.progress, pyra::Stage::magnitudes);
  run.threshold_bits = run.Calc_Max_Image();
  pyra::End(run.progress, pyra::Stage::magnitudes);
}

}  // namespace pyra

#endif
