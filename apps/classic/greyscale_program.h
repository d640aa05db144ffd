// What the programs of both greyscale codecs (pyrapak and pyradec, and the
// plain-bit pyrabinpak and pyrabindec) add alike to the shared dialogue:
// samples of 1 or 2 bytes, a smoothing factor, and the size that the header
// carries. A program derives its hooks from Greyscale_Program over its
// codec's encoder and decoder and adds the codec's own texts and budgets.
#ifndef PYRA_APPS_GREYSCALE_PROGRAM_H
#define PYRA_APPS_GREYSCALE_PROGRAM_H

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/image_coord.h"
#include "classic/console.h"
#include "codec/coding.h"
#include "dialogue.h"
#include "raw_files.h"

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

template <class Encoder_, class Decoder_>
struct Greyscale_Program {
  using Encoder = Encoder_;
  using Decoder = Decoder_;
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
    params.bytes_per_sample = Int_Argument(argv[5], "bytes/pixel");
    params.bit_rate = Rate_Argument(argv[6]);
    if (argc == 8) params.smoothing = Int_Argument(argv[7], "smoothing");
    return true;
  }

  static void Ask_Sample_Size(Params& params) {
    params.bytes_per_sample = Input_Int("Number of bytes per pixel");
  }

  // The whole file is read first, and goes once the encoder holds it.
  static std::unique_ptr<Encoder> Load_Encoder(
      const Params& params, const pyra::Encode_Options& options) {
    const std::vector<uint8_t> samples = Read_Grey_Raw(
        params.pic_f_name, params.dimension, params.bytes_per_sample);
    return std::make_unique<Encoder>(samples.data(), params.dimension,
                                     params.bytes_per_sample, options);
  }

  // A coded size above the encoders' limit is refused as they refuse it;
  // one too small for the image is refused by the image.
  static void Show_Size(const Decoder& decoder, const Params&) {
    const auto& header = decoder.header();
    printf("\n  Image size = %d x %d, %d byte(s)/pixel\n", header.dimension.x,
           header.dimension.y, header.bytes_per_sample);
    if (header.smoothing != 0)
      printf("  Coded with smoothing factor %d\n", header.smoothing);
    Check_Image_Size(header.dimension);
  }

  // The peak of 2-byte samples is the user's to say.
  static float Squared_Peak(const Decoder& decoder) {
    if (decoder.header().bytes_per_sample == 1) return SQUARED_PEAK_8_BITS;
    float peak = Positive_Peak();
    return peak * peak;
  }

  // The greyscale decoders read past the end of a file: their budgets never
  // stop at it.
  static bool Budget_Holds_Whole_File(const pyra::Rate_Budget&, const Params&) {
    return false;
  }

  // The decoded samples as the raw files hold them.
  static std::vector<uint8_t> Samples(const Decoder& decoder) {
    const Image_Coord size = decoder.stored_size();
    std::vector<uint8_t> samples(static_cast<size_t>(size.x) * size.y *
                                 decoder.header().bytes_per_sample);
    decoder.store(samples.data());
    return samples;
  }

  static float Compare(const Decoder& decoder, const char* name) {
    return Grey_Raw_Squared_Error(name, Samples(decoder).data(),
                                  decoder.stored_size(),
                                  decoder.header().bytes_per_sample);
  }

  static void Save(const Decoder& decoder, const char* name) {
    Save_Image(name, [&](const char* path) {
      Write_Grey_Raw(path, Samples(decoder), decoder.stored_size(),
                     decoder.header().bytes_per_sample);
    });
  }
};

}  // namespace pyra::classic

#endif
