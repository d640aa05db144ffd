// Decoder of pyrachrom files: see doc/pyrachrom.doc.
#include "pyrachrom.h"

int main(int argc, char** argv) { return Pyrachromdec_Main(argc, argv); }
