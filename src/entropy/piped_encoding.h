// Encoding in two threads: the coder's walk picks the decisions (Symbol and
// Bits, as Encoding does) and hands them as steps through a ring to the
// arithmetic encoder, which codes them in the calling thread. The bytes are
// those of Encoding: the same steps are coded in the same order.
//
// Whatever reads the stream's byte count during the walk becomes a marker
// step that the encoder's side evaluates when it reaches it: a budget check
// (the encoder stops there when the stream has its budget, and the walk
// learns of it at a later check; what it did beyond is dropped), the end of
// a pass and the switch to the low planes (told to the progress observer
// with the byte count of that point), and the beginning of a stage.
#ifndef PYRA_ENTROPY_PIPED_ENCODING_H
#define PYRA_ENTROPY_PIPED_ENCODING_H

#include <cstdint>
#include <exception>
#include <system_error>
#include <thread>

#include "base/block_ring.h"
#include "base/progress.h"
#include "entropy/arithmetic_coder.h"

namespace pyra::arith {

// A decision, or a marker for the encoder's side: 16 bytes.
struct Coding_Step {
  union {
    Adaptive_Model* model;  // SYMBOL: the symbol's model
    uint16_t counts[3];     // COUNTED: above, below and total (< 2^14)
  };
  int value;  // symbol, bits, mark of a pass, or stage
  int count;  // bits: how many; the other steps: one of the kinds below
};
constexpr int BUDGET_CHECK = -1, PASS_END = -2, SWITCHING = -3,
              STAGE_BEGIN = -4, SYMBOL = -5, COUNTED = -6;

// The encoder's side: codes the steps into `stream` and evaluates the
// markers.
struct Step_Coder {
  Encoder& stream;
  int byte_budget;
  pyra::Progress* progress;
  float rate_mult;  // bits per pixel per coded byte

  // Codes `count` steps in order; false at a budget check that finds the
  // stream at its budget (the steps after it are not coded).
  bool code(const Coding_Step* steps, int count) {
    for (const Coding_Step* step = steps; step != steps + count; ++step) {
      if (step->count == SYMBOL)
        stream.code_symbol(step->value, *step->model);
      else if (step->count == COUNTED)
        stream.code_counts({step->counts[0], step->counts[1], step->counts[2]});
      else if (step->count >= 0)
        stream.code_bits(step->count, step->value);
      else if (!marker(*step))
        return false;
    }
    return true;
  }

 private:
  bool marker(const Coding_Step& step) {
    switch (step.count) {
      case BUDGET_CHECK:
        return stream.byte_count < byte_budget;
      case PASS_END:
        pyra::Pass_End(progress, step.value, stream.byte_count);
        break;
      case SWITCHING:
        if (progress != nullptr)
          progress->switching(rate_mult * stream.byte_count);
        break;
      case STAGE_BEGIN:
        pyra::Begin(progress, static_cast<pyra::Stage>(step.value));
        break;
    }
    return true;
  }
};

// The walk's direction. `stream` belongs to the encoder's side: the walk
// never reads it. The two sides write at every step, the encoder its
// interval and the walk its place in the ring (and, around this object, the
// coding run its state): each keeps cache lines of its own, or every step
// would move a line from one core to the other.
struct alignas(pyra::CACHE_LINE) Piped_Encoding {
  static constexpr bool decoding = false;
  static constexpr bool piped = true;
  Encoder stream;  // at the start of the aligned object: a line of its own
  alignas(pyra::CACHE_LINE) pyra::Block_Ring<Coding_Step> steps;

  template <class Value>
  int Symbol(Adaptive_Model& model, Value value) {
    int symbol = value();
    Coding_Step step = Plain_Step(symbol, SYMBOL);
    step.model = &model;
    steps.push(step);
    return symbol;
  }
  // A symbol of a model that only the walk uses: the walk counts it, and
  // the encoder's side narrows by the counts. The coder's side is the
  // slower one where such symbols come thick (a symbol a coefficient in the
  // low planes' quadrants): this takes the model's work off it.
  template <class Value>
  int Walk_Symbol(Adaptive_Model& model, Value value) {
    int symbol = value();
    const Symbol_Counts counts = model.count_symbol(symbol);
    Coding_Step step = Plain_Step(0, COUNTED);
    step.counts[0] = static_cast<uint16_t>(counts.above);
    step.counts[1] = static_cast<uint16_t>(counts.below);
    step.counts[2] = static_cast<uint16_t>(counts.total);
    steps.push(step);
    return symbol;
  }
  template <class Value>
  int Bits(int count, Value value) {
    int bits = value();
    steps.push(Plain_Step(bits, count));
    return bits & ((1 << count) - 1);
  }
  // True once the encoder's side has stopped at a budget check; a check of
  // the stream as the steps pushed so far leave it is on its way.
  bool Budget_Reached() {
    steps.push(Plain_Step(0, BUDGET_CHECK));
    return steps.stopped();
  }
  void Pass_End(int mark) { steps.push(Plain_Step(mark, PASS_END)); }
  void Switching() { steps.push(Plain_Step(0, SWITCHING)); }
  void Begin(pyra::Stage stage) {
    steps.push(Plain_Step(static_cast<int>(stage), STAGE_BEGIN));
  }

 private:
  static Coding_Step Plain_Step(int value, int count) {
    Coding_Step step;
    step.model = nullptr;
    step.value = value;
    step.count = count;
    return step;
  }
};

// Runs walk() in a thread of its own (in the calling one if the system
// refuses a thread), its steps coded by `coder` in the calling thread. A
// failure of either side reaches the caller once both have ended.
template <class Walk>
void Code_Piped(Piped_Encoding& way, Step_Coder coder, Walk walk) {
  auto code = [&](const Coding_Step* steps, int count) {
    return coder.code(steps, count);
  };
  std::exception_ptr walk_failure;
  auto run_walk = [&] {
    try {
      walk();
      way.steps.finish();
    } catch (...) {
      walk_failure = std::current_exception();
      way.steps.abandon();
    }
  };
  std::thread walker;
  try {
    walker = std::thread(run_walk);
  } catch (const std::system_error&) {
    way.steps.consume_inline(code);
    run_walk();
  }
  if (walker.joinable()) {
    try {
      way.steps.consume(code);
    } catch (...) {
      way.steps.stop();
      walker.join();
      throw;
    }
    walker.join();
  }
  if (walk_failure) std::rethrow_exception(walk_failure);
}

}  // namespace pyra::arith

#endif
