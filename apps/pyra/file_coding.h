// The pyra file in the pyra command: an image of any size coded band by
// band through a pyra_writer, and decoded band by band through a
// pyra_reader that reads only the tiles a region needs, so that memory
// grows with the image's width, not its area.
#ifndef PYRA_APPS_FILE_CODING_H
#define PYRA_APPS_FILE_CODING_H

#include <string>

#include "coded_input.h"
#include "run_basics.h"

namespace pyra_cli {

// Outputs named .pyra, or with no extension at all, are pyra files;
// standard output and devices take streams.
bool Is_Pyra_Output(const std::string& path);

// Reads `input` by bands and writes the pyra file `output`.
Outcome Encode_Pyra_File(const std::string& input, const std::string& output,
                         const Encode_Settings& settings);

// Decodes the pyra file `input`, open as `coded` (its first bytes are a
// pyra file's signature), into the image file `output` of `format`.
Outcome Decode_Pyra_File(const std::string& input, Coded_Input& coded,
                         const std::string& output, pyra_files::Format format,
                         const Decode_Settings& settings);

// The info line (or JSON object) of the pyra file `path`, open as `coded`;
// exit status. An input that is not a regular file is read no further
// than its head.
int Pyra_File_Info(const std::string& path, Coded_Input& coded, bool json);

}  // namespace pyra_cli

#endif
