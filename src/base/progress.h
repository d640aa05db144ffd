// What a caller may be told of a coding run as it goes: its stages, the
// greyscale coder's switch of method, and where an encoder's passes end.
#ifndef PYRA_BASE_PROGRESS_H
#define PYRA_BASE_PROGRESS_H

namespace pyra {

// The stages of a coding run that a caller may time or show.
enum class Stage { transform, inverse_transform, magnitudes, coding, decoding };

// Told of a run's stages as they begin and end, and of the switch of the
// greyscale coder to its low-bit-plane method (at a rate in bits per
// pixel). The library tells and never prints; programs print.
class Progress {
 public:
  virtual ~Progress() = default;
  virtual void begin(Stage) {}
  virtual void end(Stage) {}
  virtual void switching(float /*rate*/) {}
  // An encoder's header or pass has ended after `coded_bytes` bytes. Marks
  // fall along a stream and compare across streams of one codec: equal
  // marks end the same pass (the same bit plane) in any image.
  virtual void pass_end(int /*mark*/, int /*coded_bytes*/) {}
};

// The marks: the header's end first, then a pass's end at plane n (the
// threshold 2^n, n may be negative for the float coders) and `step` within
// it (larger steps come first in the plane, 0 ends it).
constexpr int HEADER_MARK = 1 << 30;
constexpr int PLANE_MARK_BIAS = 64, PLANE_MARK_STEPS = 256;
constexpr int Pass_Mark(int plane, int step) {
  return (plane + PLANE_MARK_BIAS) * PLANE_MARK_STEPS + step;
}
// Steps of a plane: its sorting pass ends at SORTED, its refinement at 0.
constexpr int SORTED_STEP = 128;

inline void Begin(Progress* progress, Stage stage) {
  if (progress != nullptr) progress->begin(stage);
}
inline void End(Progress* progress, Stage stage) {
  if (progress != nullptr) progress->end(stage);
}
inline void Pass_End(Progress* progress, int mark, int coded_bytes) {
  if (progress != nullptr) progress->pass_end(mark, coded_bytes);
}

}  // namespace pyra

#endif
