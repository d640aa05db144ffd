// Decoder of pyrachrom files: see doc/pyrachrom.doc.
#include "pyrachrom.h"

int main(int argc, char** argv) {
  Use_Large_Pages();
  return Pyrachromdec_Main(argc, argv);
}
