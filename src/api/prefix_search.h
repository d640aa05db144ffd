// The search for the shortest prefix of an embedded stream whose decode
// reaches a PSNR. Quality grows with the bytes on the whole, about as a
// straight line in PSNR against the logarithm of the length, though not
// strictly byte by byte. The search keeps a length that misses below one
// that reaches, as a bisection does, but guesses where the target lies
// from what it measured instead of halving: a few decodes instead of one
// for every bit of the stream's length, and no decode of long prefixes
// far beyond the target.
#ifndef PYRA_API_PREFIX_SEARCH_H
#define PYRA_API_PREFIX_SEARCH_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>

namespace pyra::api {

// PSNRs measured, by prefix length.
using Psnr_Curve = std::map<size_t, double>;

// The prefixes there are: `first` is the length of the stream's header
// (a shorter prefix decodes to nothing), `end` the bytes coded so far,
// `whole` once they are the whole stream.
struct Prefix_Range {
  size_t first = 1;
  size_t end = 0;
  bool whole = false;
};

// One target's search over the curve of its own measures. What it asks
// for depends on the values measured alone, never on how far the stream
// had been coded when it asked, so a stream searched as it is coded and
// one coded whole give the same answer.
class Prefix_Search {
 public:
  // `start`: the length measured first. `upward`: lengths are measured by
  // a decoding run that goes up the stream, so each length asked lies a
  // little below where the target is guessed to be, for the next to lie
  // above it; a length asked below the last one measured takes a new run.
  Prefix_Search(double target_db, size_t start, bool upward = false)
      : target_(target_db), start_(start), upward_(upward) {}

  // The length to measure next, beyond range.end when the stream must
  // go on; 0 once the answer is known. A whole stream that misses the
  // target answers itself.
  size_t Next(const Psnr_Curve& curve, const Prefix_Range& range);

  // Whether a length that reaches the target is known: nothing beyond it
  // is needed any more.
  bool bracketed() const { return bracketed_; }
  size_t prefix() const { return prefix_; }
  double reached_db() const { return reached_db_; }

 private:
  // The shortest length measured that reaches the target (hi) and the
  // longest below it that misses (lo; first - 1, -infinity, when none).
  struct Bracket {
    size_t lo = 0;
    double lo_db = 0;
    bool reaches = false;
    size_t hi = 0;
    double hi_db = 0;
  };
  Bracket Bracket_Of(const Psnr_Curve& curve, size_t first) const;
  size_t Above(const Psnr_Curve& curve, size_t first);
  size_t Between(const Bracket& bracket, const Psnr_Curve& curve);
  double Secant(const Psnr_Curve& curve, size_t lo, double lo_db) const;
  size_t Upward(size_t lo, double guess);
  void Count_Kept(const Bracket& bracket);

  double target_;
  size_t start_;
  bool upward_;
  bool bracketed_ = false;
  size_t prefix_ = 0;
  double reached_db_ = 0;
  // Rounds for which an end of the bracket stayed (false position's
  // remedy for an end that never moves), counted once per new measure.
  size_t measures_seen_ = 0;
  size_t last_lo_ = SIZE_MAX, last_hi_ = SIZE_MAX;
  int lo_kept_ = 0, hi_kept_ = 0;
  // An upward search's guesses where the target lies: the latest, and the
  // one before it, by the count of measures they were made at.
  double guess_ = HUGE_VAL, earlier_guess_ = HUGE_VAL;
  size_t guessed_at_ = SIZE_MAX;
};

}  // namespace pyra::api

#endif
