// A fixture that writes hand-made greyscale coded-file headers: the nine
// fields both greyscale formats share, coded by the suite's own coder.
// Grey_Header_Coded<Encoder_Run>(header, body) codes them through an
// encoder run (header fields as members, Code_Header(), way.data_file);
// Grey_Header_Test<Header, Encoder_Run> is a scratch fixture that does.
#ifndef PYRA_TESTS_GREY_HEADER_FIXTURE_H
#define PYRA_TESTS_GREY_HEADER_FIXTURE_H

#include <string>

#include "base/byte_stream.h"
#include "support/process.h"
#include "support/scratch_fixture.h"

namespace pyra_test {

// Header fields of a hand-made file; by default a plain square image of
// `kSize` lines and pixels with first threshold exponent `kThreshold`, and
// a mean that 1-byte samples can have.
template <int kSize, int kThreshold>
struct Grey_Header {
  int lines = kSize, pixels = kSize, threshold = kThreshold, bytes = 1;
  int smoothing = 0, mean_shift = 0, mean = 100;
};

// A coded stream of `header`, coded by an encoder run, followed by `body`.
template <class Encoder_Run, class Header>
std::string Grey_Header_Coded(const Header& header,
                              const std::string& body = "") {
  Encoder_Run run;
  run.dimension = {header.lines, header.pixels};
  run.threshold_bits = header.threshold;
  run.bytes_per_sample = header.bytes;
  run.smoothing = header.smoothing;
  run.mean_shift = header.mean_shift;
  run.mean = header.mean;
  pyra::Memory_Sink sink;
  run.way.data_file.open(sink);
  run.Code_Header();
  run.way.data_file.close();
  const char* bytes = reinterpret_cast<const char*>(sink.data());
  return std::string(bytes, sink.size()) + body;
}

template <class Header, class Encoder_Run>
class Grey_Header_Test : public Scratch_Test {
 protected:
  std::string Coded(const Header& header, const std::string& body = "") {
    return Grey_Header_Coded<Encoder_Run>(header, body);
  }
};

}  // namespace pyra_test

#endif
