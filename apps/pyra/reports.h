// The subcommands that report on files rather than write them: info,
// compare and sweep. Each returns the command's exit status.
#ifndef PYRA_APPS_REPORTS_H
#define PYRA_APPS_REPORTS_H

#include <string>
#include <vector>

#include "batch.h"
#include "coding.h"

namespace pyra_cli {

// One line per coded file on standard output (JSON objects with `json`);
// a file that cannot be read is reported on standard error and the rest
// go on.
int Run_Info(const std::vector<std::string>& files, const std::string& kind,
             bool json);

// MSE, PSNR and largest absolute difference of two images of one shape.
// The peak of the PSNR is the largest sample of the bit depth (255 or
// 65535).
int Run_Compare(const std::string& first, const std::string& second);

// Codes `input` once at the largest rate and decodes it at every rate:
// rate, bytes and PSNR on standard output; with `plot`, the curve as a PNG
// drawn by gnuplot.
int Run_Sweep(const std::string& input, const std::vector<double>& rates,
              Encode_Settings settings, const std::string& plot,
              const Verbosity& verbosity);

}  // namespace pyra_cli

#endif
