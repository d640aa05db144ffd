// What the codecs' encoders and decoders take and tell alike: the options
// of a run, a rate's byte budget, and how far a decoding run got.
#ifndef PYRA_CODEC_CODING_H
#define PYRA_CODEC_CODING_H

#include "base/image_coord.h"
#include "base/parallel.h"
#include "base/progress.h"

namespace pyra {

// Why a decoding run ended.
enum class Decode_End {
  budget,      // the stream reached the byte budget
  last_plane,  // every plane the run codes was decoded
  data_ended,  // the stream's bytes ran out first
};

// How far a decoding run's bytes carried it.
struct Decode_Report {
  Decode_End end = Decode_End::last_plane;
  int bytes_read = 0;      // bytes the decoder counted, look-ahead included
  int bytes_past_end = 0;  // of those, bytes beyond the end of the stream
};

// What a decoding run does when its stream runs out of bytes.
enum class Data_End {
  fail,    // the decoder's failure stands ("end of file reached")
  report,  // the run ends there and reports Decode_End::data_ended
};

// A rate's byte budget for an image, and the rate the run stands for in
// messages and results.
struct Rate_Budget {
  int bytes = 0;
  float rate = 0;
};

// The header fields of a greyscale stream, S+P or plain-bit alike.
struct Greyscale_Header {
  Image_Coord dimension = {0, 0};  // lines and pixels
  int bytes_per_sample = 1;
  int smoothing = 0;
  int mean = 0, mean_shift = 0;  // the mean as mean * 4^mean_shift
  int threshold_bits = 0;        // first bit plane
  int header_bytes = 0;          // bytes the decoder read for the header
};

// The header fields a greyscale decoding run has read.
template <class Run>
Greyscale_Header Greyscale_Header_Of(const Run& run) {
  Greyscale_Header header;
  header.dimension = run.dimension;
  header.bytes_per_sample = run.bytes_per_sample;
  header.smoothing = run.smoothing;
  header.mean = run.mean;
  header.mean_shift = run.mean_shift;
  header.threshold_bits = run.threshold_bits;
  header.header_bytes = run.way.data_file.byte_count;
  return header;
}

struct Encode_Options {
  float rate = 0;     // bits per pixel (the codec says what 0 means)
  int smoothing = 0;  // greyscale codecs: 0-7, carried in the header
  // Threads of the transforms, maxima and load (0 or 1: the calling thread
  // alone; with 2 or more, the greyscale encoder also walks its trees in a
  // second thread) and the transforms' instructions: neither changes a
  // coded byte.
  int threads = 1;
  Vector vector = Vector::automatic;
  Progress* progress = nullptr;  // told of each stage, if set
};

// The image of a decoding run at a budget it watches.
class Watched_Image {
 public:
  // The samples the run would store, had it stopped here.
  virtual void Store(void* samples) = 0;

 protected:
  ~Watched_Image() = default;
};

// Told of a decoding run each time it meets a budget it watches: a run that
// decodes a stream once, upward, for the images of many budgets.
class Budget_Watch {
 public:
  // The run stands as a run with `budget` stops, with `report`. Returns
  // the next budget to watch, above `budget`, for the run to go on, or 0
  // for it to end here (it throws Watch_Ended).
  virtual int Met(int budget, const Decode_Report& report,
                  Watched_Image& image) = 0;

 protected:
  ~Budget_Watch() = default;
};

// Thrown through a decoding run that its watch ended.
struct Watch_Ended {};

struct Decode_Options {
  int threads = 1;  // as in Encode_Options: no decoded sample changes
  Vector vector = Vector::automatic;
  Progress* progress = nullptr;
  int reduce = 0;  // finest levels left out: 2^reduce times smaller sides
  // A stream that runs out of bytes fails the decoding, or ends it with a
  // report that says so.
  Data_End data_end = Data_End::fail;
  // Greyscale: told of the run's budget and of every budget it then asks
  // for, the run going on beyond each.
  Budget_Watch* watch = nullptr;
};

}  // namespace pyra

#endif
