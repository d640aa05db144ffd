// pyrachrom and pyrachromdec: the colour codec's programs over the shared
// dialogue, for raw files of interleaved 8-bit R, G and B samples, lossy
// only. Their numbers must be wholly numbers (integers held within the int
// range), and the decoder's budget never reaches beyond the coded file.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "dialogue.h"
#include "programs.h"
#include "codec/colour_codec.h"

namespace pyra::classic {

namespace {

using classic::Params;
using pyra::colour::Decoder_Run;
using pyra::colour::Encoder_Run;

long File_Size(const char* name) {
  FILE* file = fopen(name, "rb");
  if (file == nullptr) Error("< Decoder > cannot read from file");
  long size = fseek(file, 0, SEEK_END) == 0 ? ftell(file) : -1;
  fclose(file);
  if (size < 0) Error("< Decoder > cannot read from file");
  return size;
}

struct Colour_Program {
  using Encoder_Run = pyra::colour::Encoder_Run;
  using Decoder_Run = pyra::colour::Decoder_Run;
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

  static void Set_Budget(Encoder_Run& run, const Params& params) {
    pyra::colour::Set_Budget(run, params.bit_rate);
  }

  static void Read_Image(Encoder_Run& run, const Params& params) {
    run.image.read_pic(params.dimension, params.pic_f_name);
  }

  static void Prepare(Encoder_Run& run, const Params&) {
    pyra::colour::Prepare_Encoding(run);
  }

  static void Encode(Encoder_Run& run, pyra::Byte_Sink& out) {
    pyra::colour::Encode(run, out);
  }
};

// What pyrachromdec adds to the shared decoding dialogue.
struct Colour_Decoder : Colour_Program {
  static constexpr const char* lossless_usage =
      "\n\nTo decode the whole file use bpp_rate = 0";
  static constexpr const char* rate_prompt =
      "Code rate (bits/pixel, 0 = whole file)";

  static void Read_Header(Decoder_Run& run, pyra::Byte_Source& in) {
    pyra::colour::Read_Header(run, in);
  }

  // A header the encoder never writes is refused once the size is shown,
  // before any output is opened.
  static void Show_Size(const Decoder_Run& run, const Params&) {
    printf("\n  Image size = %d x %d\n", run.dimension.x, run.dimension.y);
    pyra::colour::Check_Header(run);
  }

  // A rate of 0 or less (or not a number) asks for the whole file, whose
  // rate the sweep records.
  static float Set_Budget(Decoder_Run& run, const Params& params) {
    return pyra::colour::Set_Budget(run, params.bit_rate,
                                    File_Size(params.cod_f_name));
  }

  // A rate that reaches the end of the file; a rate of 0 or less, which
  // also asks for the whole file, is followed by higher rates in a sweep.
  static bool Budget_Holds_Whole_File(const Decoder_Run& run,
                                      const Params& params) {
    const long size = File_Size(params.cod_f_name);
    const int whole_file = size < INT_MAX ? static_cast<int>(size) + 1 : INT_MAX;
    return params.bit_rate > 0 && run.byte_budget >= whole_file;
  }

  static float Squared_Peak(const Decoder_Run&) {
    return classic::SQUARED_PEAK_8_BITS;
  }

  static void Decode(Decoder_Run& run) { pyra::colour::Decode(run); }
};

}  // namespace

int Pyrachrom_Main(int argc, char* argv[]) {
  return classic::Encoder_Main<Colour_Encoder>(argc, argv);
}

int Pyrachromdec_Main(int argc, char* argv[]) {
  return classic::Decoder_Main<Colour_Decoder>(argc, argv);
}

}  // namespace pyra::classic
