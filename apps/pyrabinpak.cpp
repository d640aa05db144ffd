// Compresses a raw greyscale image into a plain-bit stream at a given rate.
#include "binary_decoder.h"

int main(int argc, char* argv[]) { return Pyrabinpak_Main(argc, argv); }
