// The pyra command's encode and decode of one file: the output's name
// checked, then the file coded as a pyra file or as a classic stream, as
// the output's name (or the input's signature) says.
#ifndef PYRA_APPS_COMMANDS_H
#define PYRA_APPS_COMMANDS_H

#include <string>

#include "run_basics.h"

namespace pyra_cli {

// Reads `input` (an image file, "-" standard input) and writes the coded
// file `output`, or, when `output_dir` is not empty, DIR/STEM.pyr(c|b),
// or DIR/STEM.pyra with the settings' `pyra`.
Outcome Encode_File(const std::string& input, const std::string& output,
                    const std::string& output_dir,
                    const Encode_Settings& settings);

// Decodes `input` ("-" standard input) into the image file `output` ("-"
// standard output, as PNM), or DIR/STEM.<batch format> with `output_dir`.
Outcome Decode_File(const std::string& input, const std::string& output,
                    const std::string& output_dir,
                    const Decode_Settings& settings);

}  // namespace pyra_cli

#endif
