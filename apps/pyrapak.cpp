// Compresses a raw greyscale image into an embedded coded file.
#include "pyrapak.h"

int main(int argc, char* argv[]) { return Pyrapak_Main(argc, argv); }
