// A fixture that writes hand-made greyscale coded-file headers: the nine
// fields both greyscale formats share, coded by the suite's own `Coding`.
// Include it after the header of the coder module the suite links: it uses
// that module's `Coding`, `Code_Header` and header globals.
#ifndef PYRA_TESTS_GREY_HEADER_FIXTURE_H
#define PYRA_TESTS_GREY_HEADER_FIXTURE_H

#include <string>

#include "support/process.h"
#include "support/scratch_fixture.h"

namespace pyra_test {

// Header fields of a hand-made file; by default a plain square image of
// `kSize` lines and pixels with first threshold exponent `kThreshold`.
template <int kSize, int kThreshold>
struct Grey_Header {
  int lines = kSize, pixels = kSize, threshold = kThreshold, bytes = 1;
  int smoothing = 0, mean_shift = 0, mean = 500;
};

template <class Header>
class Grey_Header_Test : public Scratch_Test {
 protected:
  // A coded file of `header` followed by `body`.
  std::string Coded(const Header& header, const std::string& body = "") {
    dimension = {header.lines, header.pixels};
    threshold_bits = header.threshold;
    pel_bytes = header.bytes;
    smoothing = header.smoothing;
    mean_shift = header.mean_shift;
    mean = header.mean;
    Coding::data_file.open_file(Path("header.coded").c_str());
    Code_Header<Coding>();
    Coding::data_file.close_file();
    return Read_File(Path("header.coded")) + body;
  }
};

}  // namespace pyra_test

#endif
