// pyrachrom and pyrachromdec: the colour codec's programs over the shared
// dialogue, for raw files of interleaved 8-bit R, G and B samples, lossy
// only. Their numbers must be wholly numbers (integers held within the int
// range), and the decoder's budget never reaches beyond the coded file.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "codec/colour_codec.h"
#include "dialogue.h"
#include "programs.h"
#include "raw_files.h"

namespace pyra::classic {

namespace {

using classic::Params;
using pyra::colour::Decoder;

long File_Size(const char* name) {
  FILE* file = fopen(name, "rb");
  if (file == nullptr)
    Error(pyra::Fault::io, "< Decoder > cannot read from file");
  long size = fseek(file, 0, SEEK_END) == 0 ? ftell(file) : -1;
  fclose(file);
  if (size < 0) Error(pyra::Fault::io, "< Decoder > cannot read from file");
  return size;
}

struct Colour_Program {
  using Encoder = pyra::colour::Encoder;
  using Decoder = pyra::colour::Decoder;
  static constexpr const char* doc_file = "pyrachrom.doc";
};

// What pyrachrom adds to the shared encoding dialogue.
struct Colour_Encoder : Colour_Program {
  static constexpr const char* usage_arguments = " pixels/line bpp_rate";
  static constexpr const char* lossless_usage = "";
  static constexpr const char* usage_end = " \n";
  static constexpr const char* rate_prompt = "Rate (bits/pixel)";

  // image_file coded_file lines pixels rate
  static bool Read_Arguments(int argc, char* argv[], Params& params) {
    if (argc != 6) return false;
    params.pic_f_name = argv[1];
    params.cod_f_name = argv[2];
    params.dimension = {classic::Int_Argument(argv[3], "number_lines"),
                        classic::Int_Argument(argv[4], "pixels/line")};
    params.bit_rate = classic::Rate_Argument(argv[5]);
    return true;
  }

  static void Ask_Sample_Size(Params&) {}  // always 3 bytes per pixel

  static float Encoding_Rate(const Params& params) { return params.bit_rate; }

  // The encoder reads the file a band of lines at a time into its planes.
  static std::unique_ptr<Encoder> Load_Encoder(
      const Params& params, const pyra::Encode_Options& options) {
    Colour_Raw_Lines file(params.pic_f_name, params.dimension);
    return std::make_unique<Encoder>(
        params.dimension,
        [&](int first, int lines, uint8_t* rgb) {
          file.read(first, lines, rgb);
        },
        options);
  }
};

// What pyrachromdec adds to the shared decoding dialogue.
struct Colour_Decoder : Colour_Program {
  static constexpr const char* lossless_usage =
      "\n\nTo decode the whole file use bpp_rate = 0";
  static constexpr const char* rate_prompt =
      "Code rate (bits/pixel, 0 = whole file)";

  // A header the encoder never writes is refused once the size is shown,
  // before any output is opened.
  static void Show_Size(const Decoder& decoder, const Params&) {
    const Image_Coord size = decoder.header().dimension;
    printf("\n  Image size = %d x %d\n", size.x, size.y);
    decoder.check_header();
  }

  // A rate of 0 or less (or not a number) asks for the whole file, whose
  // rate the sweep records.
  static pyra::Rate_Budget Budget(const Decoder& decoder,
                                  const Params& params) {
    return pyra::colour::Budget_Of_Rate(params.bit_rate,
                                        decoder.header().dimension,
                                        File_Size(params.cod_f_name));
  }

  // A rate that reaches the end of the file; a rate of 0 or less, which
  // also asks for the whole file, is followed by higher rates in a sweep.
  static bool Budget_Holds_Whole_File(const pyra::Rate_Budget& budget,
                                      const Params& params) {
    const long size = File_Size(params.cod_f_name);
    const int whole_file = size < INT_MAX ? static_cast<int>(size) + 1 : INT_MAX;
    return params.bit_rate > 0 && budget.bytes >= whole_file;
  }

  static float Squared_Peak(const Decoder&) {
    return classic::SQUARED_PEAK_8_BITS;
  }

  // The decoded pixels, stored a band of lines at a time as the raw files
  // hold them: no whole copy of the image beside the decoder's planes.
  static pyra::RGB_Line_Reader Pixels(const Decoder& decoder) {
    return [&decoder](int first, int lines, uint8_t* rgb) {
      decoder.store_lines(first, lines, rgb);
    };
  }

  static float Compare(const Decoder& decoder, const char* name) {
    return Colour_Raw_Squared_Error(name, decoder.stored_size(),
                                    Pixels(decoder));
  }

  static void Save(const Decoder& decoder, const char* name) {
    classic::Save_Image(name, [&](const char* path) {
      Write_Colour_Raw(path, decoder.stored_size(), Pixels(decoder));
    });
  }
};

}  // namespace

int Pyrachrom_Main(int argc, char* argv[]) {
  return classic::Encoder_Main<Colour_Encoder>(argc, argv);
}

int Pyrachromdec_Main(int argc, char* argv[]) {
  return classic::Decoder_Main<Colour_Decoder>(argc, argv);
}

}  // namespace pyra::classic
