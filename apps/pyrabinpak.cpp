// Compresses a raw greyscale image into a plain-bit stream at a given rate.
#include "base/failure.h"
#include "classic/console.h"
#include "classic/programs.h"
#include "common/safe_output.h"

using pyra::classic::Report_Failure;
using pyra::classic::Use_Large_Pages;

int main(int argc, char* argv[]) {
  Use_Large_Pages();
  pyra_apps::Remove_Outputs_On_Ending_Signals();
  try {
    return pyra::classic::Pyrabinpak_Main(argc, argv);
  } catch (const pyra::Failure& failure) {
    return Report_Failure(failure);
  }
}
