// Colour image encoder: see doc/pyrachrom.doc.
#include "pyrachrom.h"

int main(int argc, char** argv) {
  Use_Large_Pages();
  return Pyrachrom_Main(argc, argv);
}
