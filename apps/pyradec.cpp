// Decodes a pyrapak file at a chosen rate, compares or saves the image.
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
    return pyra::classic::Pyradec_Main(argc, argv);
  } catch (const pyra::Failure& failure) {
    return Report_Failure(failure);
  }
}
