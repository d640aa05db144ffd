// Runs of many files on several threads, and the reports of every run:
// notes and errors on standard error as each file ends, a progress bar
// when standard error is a terminal, a summary at the end.
#ifndef PYRA_APPS_BATCH_H
#define PYRA_APPS_BATCH_H

#include <functional>
#include <string>
#include <vector>

#include "run_basics.h"

namespace pyra_cli {

// -q: errors only; default: notes and a line per file; -v: stage times too.
struct Verbosity {
  bool quiet = false;
  bool verbose = false;
};

// Prints one run's notes, summary and times (as the verbosity allows) or
// its error, prefixed "pyra COMMAND: ".
void Report(const std::string& command, const Outcome& outcome,
            const Verbosity& verbosity);

// Runs `run` on every input with `jobs` threads at most, reports each
// outcome as it ends and a summary ("9 of 10 files decoded; 1 failed").
// Returns the largest exit status of any run.
int Run_Batch(const std::string& command, const char* done_verb,
              const std::vector<std::string>& inputs, unsigned jobs,
              const std::function<Outcome(const std::string&)>& run,
              const Verbosity& verbosity);

}  // namespace pyra_cli

#endif
