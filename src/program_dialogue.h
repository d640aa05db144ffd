// The dialogues of the codecs' programs: the encoder (command line or
// prompts, read, transform, code, report) and the decoder (one decoding pass
// per rate, comparison with the original by mean squared error and PSNR,
// saving, and the rate sweep with its results file).
//
// Encoder_Main<Program> and Decoder_Main<Program> run them. Program supplies
// what differs between codecs, as static members. Both dialogues take
//   Direction        the coder's direction type, whose data_file is the coded
//                    file (Coding for the encoder, Decoding for the decoder)
//   doc_file         the user guide that the banner names
//   lossless_usage   the note after the usage lines ("" for none)
//   rate_prompt      the rate question
// the encoder also
//   usage_arguments  its arguments after "number_lines"
//   usage_end        the end of its usage text
//   Read_Arguments(argc, argv)  reads a command line; false when argc is
//                    not that of a coding run, which then prompts
//   Ask_Sample_Size()  the questions after the image size, if any
//   Set_Budget()     byte_budget from bit_rate and rate_mult
//   Read_Image()     reads and transforms image, keeps the header's numbers
//   Check_Header()   refuses what the header cannot carry
// and the decoder
//   Show_Size()      shows (and checks) the image size of the header read
//   Set_Budget()     byte_budget from bit_rate and rate_mult; returns the
//                    rate that the sweep's results file records for the pass
//   Squared_Peak()   the squared peak sample value for the PSNR
//   Reset_Image()    makes image ready to be rebuilt from the header's numbers
//
// Include this header after the codec's globals and coder, which it uses by
// name: image, Code_Header, Process_Image, Calc_Max_Image, code_time,
// total_time, pic_f_name, cod_f_name, new_f_name, dimension, threshold_bits,
// bit_rate, rate_mult, pyramid_dim and pyramid_levels.
#ifndef PYRA_PROGRAM_DIALOGUE_H
#define PYRA_PROGRAM_DIALOGUE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "general.h"
#include "image_bw.h"
#include "rates.h"

// First lines of every program run that is not a usage request.
inline void Print_Banner(const char* doc_file, const char* program) {
  printf(
      "\n\t* Please read the file `%s' for instructions"
      "\n\t\t(its last section holds the legal notices)"
      "\n\t* Use `%s -u' for command-line usage information\n\n",
      doc_file, program);
}

// Tree levels of the coders for a padded size.
inline int Tree_Levels(Image_Coord size) {
  return std::min(Max_Levels(size.x), Max_Levels(size.y));
}

// Largest image side the programs accept.
constexpr int MAX_IMAGE_SIDE = 8192;

inline void Check_Image_Size(Image_Coord size) {
  if (std::max(size.x, size.y) > MAX_IMAGE_SIDE) Error("Image is too large!");
}

inline float Rate_Argument(const char* text) {
  return static_cast<float>(strtod(text, nullptr));
}

// ------------------------------------------------------------------ encoder

template <class Program>
void Prompt_Encoder_Run() {
  Input_Line("File with original image", pic_f_name);
  Input_Line("File with compressed image", cod_f_name);
  dimension.x = Input_Int("Number of image lines");
  dimension.y = Input_Int("Number of pixels per line");
  Program::Ask_Sample_Size();
  bit_rate = Input_Float(Program::rate_prompt);
}

template <class Program>
int Encoder_Main(int argc, char* argv[]) {
  using Coder = typename Program::Direction;
  if (argc == 2) {
    printf("\n* Usage:\n\n%s image_file coded_file number_lines%s", argv[0],
           Program::usage_arguments);
    printf("%s", Program::lossless_usage);
    puts(Program::usage_end);
    return 0;
  }
  Print_Banner(Program::doc_file, argv[0]);
  Console_Progress console(code_time, false);
  image.progress = &console;
  if (!Program::Read_Arguments(argc, argv)) Prompt_Encoder_Run<Program>();
  rate_mult = Rate_Mult(dimension);
  Check_Image_Size(dimension);
  Program::Set_Budget();
  total_time.start(nullptr);

  Program::Read_Image();
  pyramid_dim = image.pyr_dim;
  pyramid_levels = Tree_Levels(pyramid_dim);

  Chronometer magnitude_time;
  magnitude_time.start("\n  Starting computation of maximum magnitudes...");
  threshold_bits = Calc_Max_Image();
  magnitude_time.display(" Maximum magnitudes computed in");
  Program::Check_Header();

  Coder::data_file.open_file(cod_f_name);
  Code_Header<Coder>();
  code_time.start("\n  Starting image compression...");
  Process_Image<Coder>();
  code_time.display(" Image compressed in");
  Coder::data_file.close_file();

  const int size = Coder::data_file.byte_count;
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

// Squared peak of 8-bit samples.
constexpr float SQUARED_PEAK_8_BITS = 65025;

// What a decoding run keeps from pass to pass.
struct Decoding_Run {
  bool interactive = false;
  bool compare = false;
  bool save = false;
  FILE* results = nullptr;  // rate sweep only
  float last_rate = 0;
  float increment = 0;
  float squared_peak = 0;
  float pass_rate = 0;  // the rate the results file records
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
  Input_Line("Name of the compressed image file", cod_f_name);
  run.compare = !run.interactive ||
                Input_Answer("Recovered image will be compared to original");
  if (run.compare) Input_Line("File with original image", pic_f_name);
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

template <class Coder>
void Report_Error(Decoding_Run& run) {
  printf("\n  Rate =%6.3f bits/pixel --> ",
         rate_mult * Coder::data_file.byte_count);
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
  using Coder = typename Program::Direction;
  Coder::data_file.open_file(cod_f_name);
  Code_Header<Coder>();
  Program::Show_Size();
  rate_mult = Rate_Mult(dimension);
  if (run.interactive) bit_rate = Input_Float(Program::rate_prompt);
  run.pass_rate = Program::Set_Budget();
  if (run.compare && run.squared_peak == 0)
    run.squared_peak = Program::Squared_Peak();
  Restart(code_time);
  Restart(total_time);
  total_time.start(nullptr);

  Program::Reset_Image();
  pyramid_dim = image.pyr_dim;
  pyramid_levels = Tree_Levels(pyramid_dim);
  code_time.start("\n  Starting image recovery...");
  Process_Image<Coder>();
  code_time.display(" Image recovered in");
  Coder::data_file.close_file();
  image.recover();
  total_time.stop();

  if (run.compare) Report_Error<Coder>(run);
  total_time.display("\n  Total execution time (I/O included) =");
}

// Finishes a pass as the mode asks; true when another pass follows.
inline bool Next_Pass(Decoding_Run& run) {
  if (run.interactive) {
    if (Input_Answer("Save new image to disk")) {
      Input_Line("Name of the new image file", new_f_name);
      image.write_pic(new_f_name);
    }
    return Input_Answer("Test new rate");
  }
  if (run.results == nullptr) {
    if (run.save) image.write_pic(new_f_name);
    return false;
  }
  fprintf(run.results, "%9.4f %9.4f\n", run.pass_rate, run.psnr);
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
  Print_Banner(Program::doc_file, argv[0]);
  Console_Progress console(code_time, true);
  image.progress = &console;
  Decoding_Run run;
  if (argc == 4) {
    cod_f_name = argv[1];
    pic_f_name = argv[2];
    bit_rate = Rate_Argument(argv[3]);
    run.compare = true;
    run.squared_peak = SQUARED_PEAK_8_BITS;
  } else if (argc == 5) {
    if (argv[1][0] != '-' || argv[1][1] != 's')
      Error("invalid command-line option");
    cod_f_name = argv[2];
    new_f_name = argv[3];
    bit_rate = Rate_Argument(argv[4]);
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
