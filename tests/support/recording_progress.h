// A progress observer that writes down the stages it is told of, in order:
// "+name" when a stage begins, "-name" when it ends.
#ifndef PYRA_TESTS_RECORDING_PROGRESS_H
#define PYRA_TESTS_RECORDING_PROGRESS_H

#include <string>

#include "base/progress.h"

namespace pyra_test {

class Recording_Progress : public pyra::Progress {
 public:
  std::string events;
  void begin(pyra::Stage stage) override { Add('+', stage); }
  void end(pyra::Stage stage) override { Add('-', stage); }
  void switching(float) override { events += " switch"; }

 private:
  void Add(char sign, pyra::Stage stage) {
    static const char* const names[] = {"transform", "inverse", "magnitudes",
                                        "coding", "decoding"};
    if (!events.empty()) events += ' ';
    events += sign;
    events += names[static_cast<int>(stage)];
  }
};

}  // namespace pyra_test

#endif
