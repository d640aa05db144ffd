#include "api/prefix_search.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace pyra::api {

namespace {

// dB per doubling of the length: assumed until two measures tell, and the
// range a measured slope is trusted in.
constexpr double ASSUMED_SLOPE = 4, LEAST_SLOPE = 1, MOST_SLOPE = 12;
// Below this width (bytes) PSNR is a straight line in the length itself.
constexpr size_t NARROW = 512;
// An upward search's first step: this share of the way to the guess. A
// step beyond the target takes a new run, so later steps stop short of
// the guess by twice what it moved since the last measure: by a few bytes
// at least, where guesses stray, and by half the way at most.
constexpr double FIRST_STEP = 0.75, LEAST_SHORT = 2;

double Slope(size_t n1, double db1, size_t n2, double db2) {
  if (!(std::isfinite(db1) && std::isfinite(db2)) || n1 == n2)
    return ASSUMED_SLOPE;
  const double slope = (db2 - db1) / std::log2(static_cast<double>(n2) / n1);
  return std::clamp(std::isnan(slope) ? ASSUMED_SLOPE : slope, LEAST_SLOPE,
                    MOST_SLOPE);
}

// The length at which the line through (n, db) of `slope` dB per doubling
// reaches `target`.
double Along(size_t n, double db, double slope, double target) {
  return static_cast<double>(n) * std::exp2((target - db) / slope);
}

}  // namespace

size_t Prefix_Search::Next(const Psnr_Curve& curve, const Prefix_Range& range) {
  const size_t first =
      range.whole ? std::min(range.first, range.end) : range.first;
  const Bracket bracket = Bracket_Of(curve, first);
  bracketed_ = bracket.reaches;
  if (bracket.reaches && bracket.hi - bracket.lo <= 1) {
    prefix_ = bracket.hi;
    reached_db_ = bracket.hi_db;
    return 0;
  }
  const auto whole = curve.find(range.end);
  if (!bracket.reaches && range.whole && whole != curve.end()) {
    prefix_ = range.end;  // even the whole stream misses
    reached_db_ = whole->second;
    return 0;
  }
  if (curve.size() != measures_seen_) {
    measures_seen_ = curve.size();
    Count_Kept(bracket);
  }
  if (bracket.reaches) return Between(bracket, curve);
  const size_t above = Above(curve, first);
  return range.whole ? std::min(above, range.end) : above;
}

Prefix_Search::Bracket Prefix_Search::Bracket_Of(const Psnr_Curve& curve,
                                                 size_t first) const {
  Bracket bracket;
  bracket.lo = first - 1;
  bracket.lo_db = -HUGE_VAL;
  for (const auto& [length, db] : curve) {
    if (length < first) continue;
    if (db >= target_) {
      bracket.reaches = true;
      bracket.hi = length;
      bracket.hi_db = db;
      break;
    }
    bracket.lo = length;
    bracket.lo_db = db;
  }
  return bracket;
}

// No length reaches yet: the line through the two longest misses, a
// little beyond, at least a quarter further and at most 8 times as far.
size_t Prefix_Search::Above(const Psnr_Curve& curve, size_t first) {
  if (curve.empty() || curve.rbegin()->first < first)
    return std::max(start_, first);
  const auto top = curve.rbegin();
  double slope = ASSUMED_SLOPE;
  if (curve.size() >= 2) {
    const auto below = std::next(top);
    if (below->first >= first)
      slope = Slope(below->first, below->second, top->first, top->second);
  }
  const double n = static_cast<double>(top->first);
  if (!std::isfinite(top->second)) return static_cast<size_t>(2 * n);
  const double guess = Along(top->first, top->second, slope, target_);
  if (upward_) return Upward(top->first, std::min(guess, 4 * n));
  const double next = std::clamp(guess * 1.03 + 16, 1.25 * n + 1, 8 * n + 1);
  return static_cast<size_t>(next);
}

// Where the line through the longest miss `lo` and the nearest one below
// it that measured less reaches the target, in the length itself: near
// the target, closer than a line to a reach far above. Infinity when
// there is no such line.
double Prefix_Search::Secant(const Psnr_Curve& curve, size_t lo,
                             double lo_db) const {
  auto below = curve.find(lo);
  if (below == curve.end()) return HUGE_VAL;
  do {
    if (below == curve.begin()) return HUGE_VAL;
    --below;
  } while (!(below->second < lo_db));
  if (!std::isfinite(below->second)) return HUGE_VAL;
  return static_cast<double>(lo) + (target_ - lo_db) *
                                       static_cast<double>(lo - below->first) /
                                       (lo_db - below->second);
}

// A length a step of the way from `lo` to `guess`, and at least lo + 1.
size_t Prefix_Search::Upward(size_t lo, double guess) {
  if (guessed_at_ != measures_seen_) {  // the first guess since a measure
    guessed_at_ = measures_seen_;
    earlier_guess_ = guess_;
    guess_ = guess;
  }
  const double way = guess - static_cast<double>(lo);
  double step = way * FIRST_STEP;
  if (std::isfinite(earlier_guess_))
    step = way - std::clamp(2 * std::fabs(guess - earlier_guess_),
                            std::min(LEAST_SHORT, way / 2), way / 2);
  if (!(step >= 1)) return lo + 1;
  return lo + static_cast<size_t>(step);
}

// A length strictly between the bracket's ends: where the line through
// them reaches the target, in the length's logarithm or, once narrow, in
// the length itself. An end kept for two rounds or more is drawn halfway
// to the target each further round, so that the other end moves too.
size_t Prefix_Search::Between(const Bracket& bracket, const Psnr_Curve& curve) {
  const size_t lo = bracket.lo, hi = bracket.hi;
  double guess;
  if (!std::isfinite(bracket.hi_db)) {  // an exact decode: halve the ratio
    guess = std::sqrt(static_cast<double>(std::max<size_t>(lo, 1)) * hi);
  } else if (!std::isfinite(bracket.lo_db)) {  // below every measure
    double slope = ASSUMED_SLOPE;
    const auto above = curve.upper_bound(hi);
    if (above != curve.end())
      slope = Slope(hi, bracket.hi_db, above->first, above->second);
    guess = Along(hi, bracket.hi_db, slope, target_) / 1.03 - 16;
  } else {
    double lo_db = bracket.lo_db, hi_db = bracket.hi_db;
    // Upward, only the lower end moves: no end is drawn in.
    for (int k = 1; k < lo_kept_ && !upward_; ++k)
      lo_db = target_ + (lo_db - target_) / 2;
    for (int k = 1; k < hi_kept_ && !upward_; ++k)
      hi_db = target_ + (hi_db - target_) / 2;
    const double part = (target_ - lo_db) / (hi_db - lo_db);
    if (hi - lo <= NARROW) {
      guess = std::ceil(static_cast<double>(lo) + part * (hi - lo));
    } else {
      const double log_lo = std::log(static_cast<double>(lo));
      guess = std::exp(log_lo +
                       part * (std::log(static_cast<double>(hi)) - log_lo));
    }
  }
  if (std::isnan(guess)) guess = lo + (hi - lo) / 2.0;
  guess = std::clamp(guess, static_cast<double>(lo + 1),
                     static_cast<double>(hi - 1));
  if (upward_ && std::isfinite(bracket.lo_db)) {
    guess = std::min(guess, Secant(curve, lo, bracket.lo_db));
    return std::min(Upward(lo, guess), hi - 1);
  }
  return static_cast<size_t>(std::llround(guess));
}

void Prefix_Search::Count_Kept(const Bracket& bracket) {
  if (!bracket.reaches) return;
  lo_kept_ = bracket.lo == last_lo_ ? lo_kept_ + 1 : 0;
  hi_kept_ = bracket.hi == last_hi_ ? hi_kept_ + 1 : 0;
  last_lo_ = bracket.lo;
  last_hi_ = bracket.hi;
}

}  // namespace pyra::api
