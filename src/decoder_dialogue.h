// The dialogues of the greyscale codecs' programs: the encoder (command line
// or prompts, read, transform, code, report) and the decoder (one decoding
// pass per rate, comparison with the original by mean squared error and
// PSNR, saving, and the rate sweep with its results file).
//
// Encoder_Main<Program> and Decoder_Main<Program> run them. Program supplies
// what differs between codecs, as static members:
//   lossless_usage  text after the usage lines ("" without a lossless mode)
//   rate_prompt     the rate question
//   Set_Budget()    byte_budget from bit_rate and rate_mult
// and, for the encoder, Check_Header() (refuses what the header cannot
// carry).
//
// Include this header after the codec's globals and coder, which it uses by
// name: image, Coding::data_file, Decoding::data_file, Process_Image,
// Code_Header, Calc_Max_Image, code_time, total_time, names, pic_f_name,
// cod_f_name, new_f_name, dimension, pel_bytes, smoothing, mean, mean_shift,
// threshold_bits, bit_rate, rate_mult, pyramid_dim and pyramid_levels.
#ifndef PYRA_DECODER_DIALOGUE_H
#define PYRA_DECODER_DIALOGUE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "general.h"
#include "image_bw.h"
#include "rates.h"

// First lines of every program run that is not a usage request.
inline void Print_Banner(const char* program) {
  printf(
      "\n\t* Please read the file `pyrapak.doc' for instructions"
      "\n\t\t(its last section holds the legal notices)"
      "\n\t* Use `%s -u' for command-line usage information\n\n",
      program);
}

// Tree levels of the coders for a padded size.
inline int Tree_Levels(Image_Coord size) {
  return std::min(Max_Levels(size.x), Max_Levels(size.y));
}

// ------------------------------------------------------------------ encoder

inline void Prompt_Encoder_Run(const char* rate_prompt) {
  Input_Line("File with original image", names[0]);
  Input_Line("File with compressed image", names[1]);
  dimension.x = Input_Int("Number of image lines");
  dimension.y = Input_Int("Number of pixels per line");
  pel_bytes = Input_Int("Number of bytes per pixel");
  bit_rate = Input_Float(rate_prompt);
}

template <class Program>
int Encoder_Main(int argc, char* argv[]) {
  if (argc == 2) {
    printf(
        "\n* Usage:\n\n%s image_file coded_file number_lines\n"
        "\tpixels/line bytes/pixel bpp_rate [smoothing]",
        argv[0]);
    printf("%s", Program::lossless_usage);
    puts(" \n");
    return 0;
  }
  Print_Banner(argv[0]);
  smoothing = 0;
  if (argc == 7 || argc == 8) {
    pic_f_name = argv[1];
    cod_f_name = argv[2];
    dimension = {atoi(argv[3]), atoi(argv[4])};
    pel_bytes = atoi(argv[5]);
    bit_rate = static_cast<float>(strtod(argv[6], nullptr));
    if (argc == 8) smoothing = atoi(argv[7]);
  } else {
    Prompt_Encoder_Run(Program::rate_prompt);
  }
  rate_mult = Rate_Mult(dimension);
  if (std::max(dimension.x, dimension.y) > 8192) Error("Image is too large!");
  Program::Set_Budget();
  total_time.start(nullptr);

  image.read_pic(dimension, pic_f_name, pel_bytes);
  image.transform(smoothing);
  pyramid_dim = image.pyr_dim;
  mean = image.mean;
  mean_shift = image.mean_shift;
  pyramid_levels = Tree_Levels(pyramid_dim);

  Chronometer magnitude_time;
  magnitude_time.start("\n  Starting computation of maximum magnitudes...");
  threshold_bits = Calc_Max_Image();
  magnitude_time.display(" Maximum magnitudes computed in");
  Program::Check_Header();

  Coding::data_file.open_file(cod_f_name);
  Code_Header<Coding>();
  code_time.start("\n  Starting image compression...");
  Process_Image<Coding>();
  code_time.display(" Image compressed in");
  Coding::data_file.close_file();

  const int size = Coding::data_file.byte_count;
  printf("\n  Compressed file size = %ld bytes (%6.3f bits/pixel).\n",
         static_cast<long>(size), rate_mult * size);
  total_time.display("\n  Total execution time (I/O included) =");
  puts(" ");
  return 0;
}

// ------------------------------------------------------------------ decoder

// PSNR written to the results file for a pass without differences: a finite
// number that plotting tools read, above any measurable PSNR.
constexpr float LOSSLESS_PSNR = 999.99f;

// What a decoding run keeps from pass to pass.
struct Decoding_Run {
  bool interactive = false;
  bool compare = false;
  bool save = false;
  FILE* results = nullptr;  // rate sweep only
  float last_rate = 0;
  float increment = 0;
  float squared_peak = 0;
  float psnr = 0;
};

inline float Positive_Increment() {
  float increment = Input_Float("Rate increment");
  while (!(increment > 0)) {
    fputs("Rate increment must be greater than 0: please repeat input.",
          stderr);
    increment = Input_Float("Rate increment");
  }
  return increment;
}

inline void Prompt_Decoder_Run(Decoding_Run& run) {
  run.interactive = Input_Answer("Interactive mode");
  Input_Line("Name of the compressed image file", names[1]);
  run.compare = !run.interactive ||
                Input_Answer("Recovered image will be compared to original");
  if (run.compare) Input_Line("File with original image", names[0]);
  if (run.interactive) return;
  run.results = Open_File("File with rate x PSNR results", "wt");
  bit_rate = Input_Float("First rate (bits/pixel)");
  run.last_rate = Input_Float("Last rate  (bits/pixel)");
  run.increment = Positive_Increment();
}

inline void Restart(Chronometer& chronometer) {
  chronometer.running = 0;
  chronometer.total_ticks = 0;
}

inline void Report_Error(Decoding_Run& run) {
  printf("\n  Rate =%6.3f bits/pixel --> ",
         rate_mult * Decoding::data_file.byte_count);
  float mse = image.compare(pic_f_name);
  if (mse > 0) {
    run.psnr = static_cast<float>(log(run.squared_peak / mse) * 4.34294481904);
    printf("mean squared-error =%8.3f =%7.2f dB PSNR\n", mse, run.psnr);
  } else {
    run.psnr = LOSSLESS_PSNR;
    puts("no differences encountered");
  }
}

template <class Program>
void Decode_Pass(Decoding_Run& run) {
  Decoding::data_file.open_file(cod_f_name);
  Code_Header<Decoding>();
  rate_mult = Rate_Mult(dimension);
  printf("\n  Image size = %d x %d, %d byte(s)/pixel\n", dimension.x,
         dimension.y, pel_bytes);
  if (smoothing != 0) printf("  Coded with smoothing factor %d\n", smoothing);
  if (run.interactive) bit_rate = Input_Float(Program::rate_prompt);
  Program::Set_Budget();
  if (run.compare && run.squared_peak == 0) {
    if (pel_bytes == 1) {
      run.squared_peak = 65025;
    } else {
      float peak = Input_Float("Peak value for PSNR computations");
      run.squared_peak = peak * peak;
    }
  }
  Restart(code_time);
  Restart(total_time);
  total_time.start(nullptr);

  image.reset(dimension, pel_bytes, mean, mean_shift, smoothing);
  pyramid_dim = image.pyr_dim;
  pyramid_levels = Tree_Levels(pyramid_dim);
  code_time.start("\n  Starting image recovery...");
  Process_Image<Decoding>();
  code_time.display(" Image recovered in");
  Decoding::data_file.close_file();
  image.recover();
  total_time.stop();

  if (run.compare) Report_Error(run);
  total_time.display("\n  Total execution time (I/O included) =");
}

// Finishes a pass as the mode asks; true when another pass follows.
inline bool Next_Pass(Decoding_Run& run) {
  if (run.interactive) {
    if (Input_Answer("Save new image to disk")) {
      Input_Line("Name of the new image file", names[2]);
      image.write_pic(new_f_name);
    }
    return Input_Answer("Test new rate");
  }
  if (run.results == nullptr) {
    if (run.save) image.write_pic(new_f_name);
    return false;
  }
  fprintf(run.results, "%9.4f %9.4f\n", bit_rate, run.psnr);
  float next_rate = bit_rate + run.increment;
  // An increment too small to move the rate ends the sweep.
  bool advanced = next_rate > bit_rate;
  bit_rate = next_rate;
  return advanced && bit_rate <= run.last_rate;
}

template <class Program>
int Decoder_Main(int argc, char* argv[]) {
  if (argc == 2) {
    printf(
        "\n* Usage to compare the recovered image with the original:\n\n"
        "%s  coded_file  original_image  bpp_rate\n",
        argv[0]);
    printf(
        "\n* Usage to save the recovered image:\n\n"
        "%s -s  coded_file  new_image_file  bpp_rate",
        argv[0]);
    printf("%s", Program::lossless_usage);
    puts(" \n");
    return 0;
  }
  Print_Banner(argv[0]);
  Decoding_Run run;
  if (argc == 4) {
    cod_f_name = argv[1];
    pic_f_name = argv[2];
    bit_rate = static_cast<float>(strtod(argv[3], nullptr));
    run.compare = true;
    run.squared_peak = 65025;
  } else if (argc == 5) {
    if (argv[1][0] != '-' || argv[1][1] != 's')
      Error("invalid command-line option");
    cod_f_name = argv[2];
    new_f_name = argv[3];
    bit_rate = static_cast<float>(strtod(argv[4], nullptr));
    run.save = true;
  } else {
    Prompt_Decoder_Run(run);
  }
  do Decode_Pass<Program>(run);
  while (Next_Pass(run));
  if (run.results != nullptr) fclose(run.results);
  puts(" ");
  return 0;
}

#endif
