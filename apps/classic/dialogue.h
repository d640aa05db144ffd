// The dialogues of the codecs' programs: the encoder (command line or
// prompts, read, transform, code, report) and the decoder (one decoding pass
// per rate, comparison with the original by mean squared error and PSNR,
// saving, and the rate sweep with its results file). Each pass is one
// coding run of the library; the dialogue reads and writes the files.
//
// Encoder_Main<Program> and Decoder_Main<Program> run them. Program supplies
// what differs between codecs, as static members and types:
//   Encoder, Decoder the codec's encoder and decoder
//   doc_file         the user guide that the banner names
//   lossless_usage   the note after the usage lines ("" for none)
//   rate_prompt      the rate question
// the encoder also
//   usage_arguments  its arguments after "number_lines"
//   usage_end        the end of its usage text
//   Read_Arguments(argc, argv, params)  reads a command line; false when
//                    argc is not that of a coding run, which then prompts
//   Ask_Sample_Size(params)  the questions after the image size, if any
//   Encoding_Rate(params)  the encoder's rate; refuses one it never takes
//   Load_Encoder(params, options)  an Encoder over the original image,
//                    read from its file, which transforms and checks what
//                    the header carries; whatever the program held of the
//                    file is gone when it returns
// and the decoder
//   Show_Size(decoder, params)  shows the image size of the header read,
//                    and refuses a header that the encoder never writes
//   Budget(decoder, params)  the byte budget of the rate, and the rate that
//                    the sweep's results file records for the pass
//   Budget_Holds_Whole_File(budget, params)  true when the budget reaches
//                    the end of the coded file: a sweep ends after that pass
//   Squared_Peak(decoder)  the squared peak sample value for the PSNR
//   Compare(decoder, name)  mean squared error of the decoded image against
//                    the original's raw file
//   Save(decoder, name)     writes the decoded image as a raw file
#ifndef PYRA_APPS_DIALOGUE_H
#define PYRA_APPS_DIALOGUE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/failure.h"
#include "base/image_coord.h"
#include "base/limits.h"
#include "base/rates.h"
#include "classic/console.h"
#include "codec/coding.h"
#include "command_line_numbers.h"
#include "common/freed_memory.h"
#include "common/safe_output.h"
#include "common/thread_setting.h"
#include "raw_files.h"

namespace pyra::classic {

using pyra_apps::Line_Output;
using pyra_apps::Output_File;
using pyra_apps::Output_Path;
using pyra_apps::Same_File;

// What a program run is asked for, on its command line or at the prompts.
struct Params {
  char names[3][LINE_SIZE] = {};
  char* pic_f_name = names[0];  // the original image
  char* cod_f_name = names[1];  // the coded file
  char* new_f_name = names[2];  // a decoded image saved
  Image_Coord dimension = {0, 0};
  int bytes_per_sample = 1;
  int smoothing = 0;
  float bit_rate = 0;

  Params() = default;
  Params(const Params&) = delete;
  Params& operator=(const Params&) = delete;
};

// First lines of every program run that is not a usage request.
inline void Print_Banner(const char* doc_file, const char* program) {
  printf(
      "\n\t* Please read the file `%s' for instructions"
      "\n\t\t(its last section holds the legal notices)"
      "\n\t* Use `%s -u' for command-line usage information\n\n",
      doc_file, program);
}

inline void Check_Image_Size(Image_Coord size) {
  if (std::max(size.x, size.y) > MAX_IMAGE_SIDE)
    Error(pyra::Fault::limit, "Image is too large!");
}

// A command-line rate (the bpp_rate of the usage texts).
inline float Rate_Argument(const char* text) {
  float rate;
  if (!Whole_Rate(text, &rate))
    Error(pyra::Fault::argument,
          Not_A_Number("bpp_rate", text, "a number").c_str());
  return rate;
}

// A command-line integer, `name` as the usage texts call it.
inline int Int_Argument(const char* text, const char* name) {
  int value;
  if (!Whole_Int(text, &value))
    Error(pyra::Fault::argument,
          Not_A_Number(name, text, "an integer").c_str());
  return value;
}

// A number asked for at a prompt, as Input_Float reads it, except that one
// too large for a float is the largest float rather than infinity.
inline float Input_Number(const char* prompt) {
  char text[LINE_SIZE];
  for (;;) {
    printf("\n  %s =? ", prompt);
    fflush(stdout);
    Input_Line(nullptr, text);
    float value;
    if (sscanf(text, "%f", &value) == 1)
      return Largest_If_Overflowed(value, text);
    fputs("Invalid data: please repeat input.", stderr);
  }
}

// ------------------------------------------------------- inputs and outputs

// True when `name` is the file `input` or `other_input` names (nullptr for
// none).
inline bool Is_Input(const char* name, const char* input,
                     const char* other_input = nullptr) {
  return (input != nullptr && Same_File(name, input)) ||
         (other_input != nullptr && Same_File(name, other_input));
}

// Asks for the name of an output until it names none of the run's inputs.
inline void Input_Output_Name(const char* prompt, char* name,
                              const char* input,
                              const char* other_input = nullptr) {
  for (;;) {
    Input_Line(prompt, name);
    if (!Is_Input(name, input, other_input)) return;
    fputs("Same file as an input: repeat input or enter '!' to stop", stderr);
  }
}

// Refuses an output argument that is the same file as an input argument,
// both named as the usage texts name them.
inline void Refuse_Same_File(const char* output, const char* output_argument,
                             const char* input, const char* input_argument) {
  if (Same_File(output, input))
    Error(pyra::Fault::argument, (std::string(output_argument) +
                                  " is the same file as " + input_argument)
                                     .c_str());
}

// Saves a decoded image under `name`: write(path) writes a file beside it,
// which is put in place once complete.
template <class Write>
void Save_Image(const char* name, Write write) {
  Output_Path output;
  write(output.open(name));
  if (!output.commit())
    Error(pyra::Fault::io, "cannot put the new image file in place");
}

// ------------------------------------------------------------------ encoder

template <class Program>
void Prompt_Encoder_Run(Params& params) {
  Input_Line("File with original image", params.pic_f_name);
  Input_Output_Name("File with compressed image", params.cod_f_name,
                    params.pic_f_name);
  params.dimension.x = Input_Int("Number of image lines");
  params.dimension.y = Input_Int("Number of pixels per line");
  Program::Ask_Sample_Size(params);
  params.bit_rate = Input_Number(Program::rate_prompt);
}

template <class Program>
int Encoder_Main(int argc, char* argv[]) {
  if (argc == 2) {
    printf("\n* Usage:\n\n%s image_file coded_file number_lines%s", argv[0],
           Program::usage_arguments);
    printf("%s", Program::lossless_usage);
    puts(Program::usage_end);
    return 0;
  }
  Print_Banner(Program::doc_file, argv[0]);
  Params params;
  if (!Program::Read_Arguments(argc, argv, params))
    Prompt_Encoder_Run<Program>(params);
  Refuse_Same_File(params.cod_f_name, "coded_file", params.pic_f_name,
                   "image_file");
  Chronometer code_time, total_time;
  Console_Progress console(code_time, false, true);
  pyra::Encode_Options options;
  options.progress = &console;
  options.threads = pyra_apps::Threads_For_Image(
      Program_Threads(),
      static_cast<long>(params.dimension.x) * params.dimension.y);
  options.smoothing = params.smoothing;
  Check_Image_Size(params.dimension);
  options.rate = Program::Encoding_Rate(params);
  total_time.start(nullptr);

  const std::unique_ptr<typename Program::Encoder> encoder =
      Program::Load_Encoder(params, options);
  // The encoder has taken the image into its own plane: what was read of
  // the file is gone, and its pages go back before the coding, whose lists
  // are what grows from here.
  pyra_apps::Return_Freed_Memory();
  Coded_File_Output output(params.cod_f_name);
  encoder->encode(output.sink());
  output.close();

  const int size = encoder->coded_bytes();
  printf("\n  Compressed file size = %ld bytes (%6.3f bits/pixel).\n",
         static_cast<long>(size), encoder->rate_mult() * size);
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
  Line_Output results;      // rate sweep only
  bool file_ended = false;  // the pass decoded the whole file
  float last_rate = 0;
  float increment = 0;
  float squared_peak = 0;
  float pass_rate = 0;  // the rate the results file records
  float psnr = 0;
};

inline float Positive_Increment() {
  float increment = Input_Number("Rate increment");
  while (!(increment > 0)) {
    fputs("Rate increment must be greater than 0: please repeat input.",
          stderr);
    increment = Input_Number("Rate increment");
  }
  return increment;
}

constexpr const char* RESULTS_WRITE_FAILED =
    "cannot write to the results file";

// The results file of a sweep, asked for until it can be written and is
// none of the run's inputs.
inline void Open_Results(Decoding_Run& run, const Params& params) {
  char name[LINE_SIZE];
  for (;;) {
    Input_Output_Name("File with rate x PSNR results", name,
                      params.cod_f_name, params.pic_f_name);
    if (run.results.open(name)) return;
    fputs("Cannot open file: repeat input or enter '!' to stop", stderr);
  }
}

inline void Add_Result(Decoding_Run& run) {
  char line[256];
  snprintf(line, sizeof line, "%9.4f %9.4f\n", run.pass_rate, run.psnr);
  if (!run.results.add(line)) Error(pyra::Fault::io, RESULTS_WRITE_FAILED);
}

inline void Prompt_Decoder_Run(Decoding_Run& run, Params& params) {
  run.interactive = Input_Answer("Interactive mode");
  Input_Line("Name of the compressed image file", params.cod_f_name);
  run.compare = !run.interactive ||
                Input_Answer("Recovered image will be compared to original");
  if (run.compare) Input_Line("File with original image", params.pic_f_name);
  if (run.interactive) return;
  Open_Results(run, params);
  params.bit_rate = Input_Number("First rate (bits/pixel)");
  run.last_rate = Input_Number("Last rate  (bits/pixel)");
  run.increment = Positive_Increment();
}

template <class Program, class Pass>
void Report_Error(Decoding_Run& run, Pass& pass, const Params& params) {
  printf("\n  Rate =%6.3f bits/pixel --> ",
         pass.rate_mult() * pass.bytes_read());
  float mse = Program::Compare(pass, params.pic_f_name);
  if (mse > 0) {
    run.psnr = static_cast<float>(log(run.squared_peak / mse) * 4.34294481904);
    printf("mean squared-error =%8.3f =%7.2f dB PSNR\n", mse, run.psnr);
  } else {
    run.psnr = LOSSLESS_PSNR;
    puts("no differences encountered");
  }
}

// Finishes a pass as the mode asks; true when another pass follows.
template <class Program, class Pass>
bool Next_Pass(Decoding_Run& run, Pass& pass, Params& params) {
  if (run.interactive) {
    if (Input_Answer("Save new image to disk")) {
      Input_Output_Name("Name of the new image file", params.new_f_name,
                        params.cod_f_name,
                        run.compare ? params.pic_f_name : nullptr);
      Program::Save(pass, params.new_f_name);
    }
    return Input_Answer("Test new rate");
  }
  if (!run.results.is_open()) {
    if (run.save) Program::Save(pass, params.new_f_name);
    return false;
  }
  Add_Result(run);
  float next_rate = params.bit_rate + run.increment;
  // An increment too small to move the rate ends the sweep, and so does a
  // pass that decoded the whole file: a higher rate decodes no more.
  bool advanced = next_rate > params.bit_rate;
  params.bit_rate = next_rate;
  return advanced && params.bit_rate <= run.last_rate && !run.file_ended;
}

// One decoding pass, a run of its own; true when another pass follows.
template <class Program>
bool Decode_Pass(Decoding_Run& run, Params& params) {
  std::unique_ptr<typename Program::Decoder> pass;
  Chronometer code_time, total_time;
  Console_Progress console(code_time, true, true);
  pyra::Decode_Options options;
  options.progress = &console;
  const int threads = Program_Threads();
  {
    Coded_File_Input input(params.cod_f_name);
    pass = std::make_unique<typename Program::Decoder>(input.source(), options);
    const Image_Coord size = pass->header().dimension;
    pass->set_threads(pyra_apps::Threads_For_Image(
        threads, static_cast<long>(size.x) * size.y));
    Program::Show_Size(*pass, params);
    if (run.interactive) params.bit_rate = Input_Number(Program::rate_prompt);
    const pyra::Rate_Budget budget = Program::Budget(*pass, params);
    run.pass_rate = budget.rate;
    run.file_ended = Program::Budget_Holds_Whole_File(budget, params);
    if (run.compare && run.squared_peak == 0)
      run.squared_peak = Program::Squared_Peak(*pass);
    total_time.start(nullptr);
    pass->decode(budget.bytes);
  }
  // The decoding's lists are gone: their pages go back before the image is
  // stored for comparing or saving.
  pyra_apps::Return_Freed_Memory();
  total_time.stop();
  if (run.compare) Report_Error<Program>(run, *pass, params);
  total_time.display("\n  Total execution time (I/O included) =");
  return Next_Pass<Program>(run, *pass, params);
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
  Decoding_Run run;
  Params params;
  if (argc == 4) {
    params.cod_f_name = argv[1];
    params.pic_f_name = argv[2];
    params.bit_rate = Rate_Argument(argv[3]);
    run.compare = true;
    run.squared_peak = SQUARED_PEAK_8_BITS;
  } else if (argc == 5) {
    if (argv[1][0] != '-' || argv[1][1] != 's')
      Error(pyra::Fault::argument, "invalid command-line option");
    params.cod_f_name = argv[2];
    params.new_f_name = argv[3];
    params.bit_rate = Rate_Argument(argv[4]);
    Refuse_Same_File(params.new_f_name, "new_image_file", params.cod_f_name,
                     "coded_file");
    run.save = true;
  } else {
    Prompt_Decoder_Run(run, params);
  }
  while (Decode_Pass<Program>(run, params)) {
  }
  if (run.results.is_open() && !run.results.close())
    Error(pyra::Fault::io, RESULTS_WRITE_FAILED);
  puts(" ");
  return 0;
}

}  // namespace pyra::classic

#endif
