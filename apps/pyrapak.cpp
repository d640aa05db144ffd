// Compresses a raw greyscale image into an embedded coded file.
#include "pyrapak.h"

int main(int argc, char* argv[]) {
  Use_Large_Pages();
  return Pyrapak_Main(argc, argv);
}
