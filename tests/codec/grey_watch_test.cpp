// A greyscale decoding run that keeps, or shows its watch, its image at
// budgets on its way: each is the image a run stopped at that budget gives,
// with the same report, and the run itself ends as it would have alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/byte_stream.h"
#include "codec/coding.h"
#include "codec/grey_codec.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Camera_Stream() {
  std::ifstream in(PYRA_DATA_DIR "/camera_512x512_8bit.raw", std::ios::binary);
  const Bytes camera{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(camera.size(), 512u * 512u);
  pyra::Encode_Options options;  // lossless
  pyra::grey::Encoder encoder(camera.data(), {512, 512}, 1, options);
  pyra::Memory_Sink sink;
  encoder.encode(sink);
  return sink.take();
}

pyra::Decode_Options Reporting() {
  pyra::Decode_Options options;
  options.data_end = pyra::Data_End::report;
  return options;
}

// A run stopped at `budget` over the first `size` bytes: its samples
// (none when its bytes ran out) and report.
Bytes Decode_At(const Bytes& stream, size_t size, int budget,
                pyra::Decode_Report& report) {
  pyra::Memory_Source source(stream.data(), size);
  pyra::grey::Decoder decoder(source, Reporting());
  report = decoder.decode(budget);
  if (report.end == pyra::Decode_End::data_ended) return {};
  Bytes samples(512 * 512);
  decoder.store(samples.data());
  return samples;
}

bool Same(const pyra::Decode_Report& a, const pyra::Decode_Report& b) {
  return a.end == b.end && a.bytes_read == b.bytes_read &&
         a.bytes_past_end == b.bytes_past_end;
}

TEST(GreyDecoder, RunKeptOnTheWayIsTheRunStoppedAtItsBudget) {
  const Bytes stream = Camera_Stream();
  const int size = static_cast<int>(stream.size());
  // A budget in the first pass, one in the last planes, the byte before the
  // end of a cut stream, and one the run never meets.
  struct Row {
    int buffer;  // bytes of the stream given
    int kept;
  } rows[] = {
      {size, 40}, {size, size - 5000}, {60001, 60000}, {size, size + 9}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kept);
    pyra::Decode_Report alone{}, whole{};
    const Bytes expected = Decode_At(stream, row.buffer, row.kept, alone);
    const Bytes full =
        Decode_At(stream, row.buffer, pyra::grey::NO_BYTE_BUDGET, whole);

    pyra::Memory_Source source(stream.data(), row.buffer);
    pyra::grey::Decoder decoder(source, Reporting());
    EXPECT_TRUE(
        Same(decoder.decode(pyra::grey::NO_BYTE_BUDGET, row.kept), whole));
    Bytes samples(512 * 512);
    if (!full.empty()) {
      decoder.store(samples.data());
      EXPECT_TRUE(samples == full);
    }
    const pyra::Decode_Report* kept = decoder.kept(row.kept);
    if (row.kept > size) {
      EXPECT_EQ(kept, nullptr);
      continue;
    }
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(Same(*kept, alone));
    decoder.store_kept(samples.data());
    EXPECT_TRUE(samples == expected);
  }
}

// Shows each budget's image to the test and asks for the next, then ends.
class Recording_Watch final : public pyra::Budget_Watch {
 public:
  explicit Recording_Watch(std::vector<int> budgets)
      : budgets_(std::move(budgets)) {}
  int Met(int budget, const pyra::Decode_Report& report,
          pyra::Watched_Image& image) override {
    met.push_back(budget);
    reports.push_back(report);
    images.emplace_back(512 * 512);
    image.Store(images.back().data());
    return met.size() < budgets_.size() ? budgets_[met.size()] : 0;
  }
  std::vector<int> met;
  std::vector<pyra::Decode_Report> reports;
  std::vector<Bytes> images;

 private:
  std::vector<int> budgets_;
};

TEST(GreyDecoder, WatchSeesTheImageOfEachBudgetAsked) {
  const Bytes stream = Camera_Stream();
  const std::vector<int> budgets = {30, 31, 2000, 2001, 45000, 100000};
  Recording_Watch watch(budgets);
  pyra::Memory_Source source(stream.data(), stream.size());
  pyra::Decode_Options options = Reporting();
  options.watch = &watch;
  pyra::grey::Decoder decoder(source, options);
  EXPECT_THROW(decoder.decode(budgets[0]), pyra::Watch_Ended);
  ASSERT_EQ(watch.met, budgets);
  for (size_t i = 0; i < budgets.size(); ++i) {
    SCOPED_TRACE(budgets[i]);
    pyra::Decode_Report alone{};
    EXPECT_TRUE(watch.images[i] ==
                Decode_At(stream, stream.size(), budgets[i], alone));
    EXPECT_TRUE(Same(watch.reports[i], alone));
  }
}

}  // namespace
