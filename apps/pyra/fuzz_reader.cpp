// Fuzz harness of one image reader (PYRA_FUZZ_PNG, _PNM, _TIFF or _JPEG): reads
// the file named by its argument and its metadata, and, when the reader
// takes it, writes the image back in the same format (JPEG as PNG). A
// refusal is a correct outcome (status 1); only a crash, a sanitizer report
// or a hang is a finding.
#include <cstdio>

#include "image_files.h"
#include "image_rows.h"

using namespace pyra_files;

// One input: 0 when the reader took it (and the writer wrote it back).
static int Run(const char* path) {
  std::vector<uint8_t> bytes;
  if (!Read_File(path, bytes)) return 1;
  Image image;
#if defined(PYRA_FUZZ_PNG)
  Png_Metadata(bytes.data(), bytes.size());
  Result read = Read_Png(bytes.data(), bytes.size(), image);
  const Format format = Format::png;
#elif defined(PYRA_FUZZ_PNM)
  Result read = Read_Pnm(bytes.data(), bytes.size(), image);
  const Format format = Format::pnm;
#elif defined(PYRA_FUZZ_JPEG)
  Jpeg_Metadata(bytes.data(), bytes.size());
  Result read = Read_Jpeg(bytes.data(), bytes.size(), image);
  const Format format = Format::png;  // JPEG is read only
#else
  Tiff_Metadata(bytes.data(), bytes.size());
  Result read = Read_Tiff(bytes.data(), bytes.size(), image);
  const Format format = Format::tiff;
#endif
  if (!read) return 1;
  Drop_Alpha(image);
  std::vector<uint8_t> written;
  return Write_Image(image, format, written) ? 0 : 1;
}

// Under AFL++'s compiler the harness runs many inputs per process
// (persistent mode): the readers keep no state from one call to the next.
#ifndef __AFL_LOOP
#define __AFL_LOOP(count) (first_pass ? (first_pass = false, true) : false)
#endif

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  bool first_pass = true;
  int status = 0;
  while (__AFL_LOOP(10000)) status = Run(argv[1]);
  (void)first_pass;
  return status;
}
