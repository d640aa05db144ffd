// Fuzz harness of one image reader (PYRA_FUZZ_PNG, _PNM or _TIFF): reads
// the file named by its argument and, when the reader takes it, writes the
// image back in the same format. A refusal is a correct outcome (status 1);
// only a crash, a sanitizer report or a hang is a finding.
#include <cstdio>

#include "image_files.h"

using namespace pyra_files;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  std::vector<uint8_t> bytes;
  if (!Read_File(argv[1], bytes)) return 1;
  Image image;
#if defined(PYRA_FUZZ_PNG)
  Result read = Read_Png(bytes.data(), bytes.size(), image);
  const Format format = Format::png;
#elif defined(PYRA_FUZZ_PNM)
  Result read = Read_Pnm(bytes.data(), bytes.size(), image);
  const Format format = Format::pnm;
#else
  Result read = Read_Tiff(bytes.data(), bytes.size(), image);
  const Format format = Format::tiff;
#endif
  if (!read) return 1;
  Drop_Alpha(image);
  std::vector<uint8_t> written;
  return Write_Image(image, format, written) ? 0 : 1;
}
