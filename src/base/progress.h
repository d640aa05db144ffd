// What a caller may be told of a coding run as it goes: its stages and the
// greyscale coder's switch of method.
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
};

inline void Begin(Progress* progress, Stage stage) {
  if (progress != nullptr) progress->begin(stage);
}
inline void End(Progress* progress, Stage stage) {
  if (progress != nullptr) progress->end(stage);
}

}  // namespace pyra

#endif
