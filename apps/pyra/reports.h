// The subcommands that report on files rather than write them: info,
// compare and sweep. Each returns the command's exit status.
#ifndef PYRA_APPS_REPORTS_H
#define PYRA_APPS_REPORTS_H

#include <string>
#include <vector>

#include "batch.h"
#include "run_basics.h"

namespace pyra_cli {

// One line per coded file on standard output (JSON objects with `json`);
// a file that cannot be read is reported on standard error and the rest
// go on.
int Run_Info(const std::vector<std::string>& files, const std::string& kind,
             bool json);

// MSE, PSNR and largest absolute difference of two images of one shape.
// The PSNR is the library's (pyra_psnr): peak 255 for 8-bit images, for
// 16-bit ones that of the first image's significant bits.
int Run_Compare(const std::string& first, const std::string& second);

// Codes `input` once at the largest rate and decodes it at every rate:
// rate, bytes and PSNR on standard output; with `plot`, the curve as a PNG
// drawn by gnuplot.
int Run_Sweep(const std::string& input, const std::vector<double>& rates,
              Encode_Settings settings, const std::string& plot,
              const Verbosity& verbosity);

// Codes `input` once, whole, and finds for every PSNR target the shortest
// prefix that reaches it: target, bytes, rate and PSNR reached on standard
// output (a target out of reach gets the whole stream, marked so); with
// `plot`, PSNR by rate.
int Run_Psnr_Sweep(const std::string& input, const std::vector<double>& targets,
                   Encode_Settings settings, const std::string& plot,
                   const Verbosity& verbosity);

}  // namespace pyra_cli

#endif
