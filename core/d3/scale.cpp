/*
 * Places values along a chart axis in two ways. The linear scale computes each answer afresh, and
 * inverting is the same interval mapping with the two intervals swapped. The band scale instead
 * looks names up in a table of start positions, rebuilt as a whole from the current inputs, so a
 * lookup reflects the last rebuild and not an input changed since.
 */
#include "core/d3/scale.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/failure.hpp"

namespace vorla {

namespace {

// Maps v from interval `from` to interval `to`; both may descend. NaN ends count as ascending.
double map_linear(std::pair<double, double> from, std::pair<double, double> to, bool clamp,
                  double v) {
  const auto [f0, f1] = from;
  const auto [t0, t1] = to;
  const bool descending = f0 > f1;
  const double span = descending ? f0 - f1 : f1 - f0;
  if (clamp) {
    const double lo = descending ? f1 : f0;
    const double hi = descending ? f0 : f1;
    v = std::isnan(v) ? lo : std::fmin(hi, std::fmax(lo, v));
  }
  const double low = descending ? f1 : f0;
  // The middle is the answer unless a branch below replaces it, so a zero or NaN span is never
  // divided by. The test is strict, which makes (0, 0) degenerate too.
  double t = 0.5;
  if (std::isfinite(span)) {
    if (span > std::numeric_limits<double>::epsilon() * std::fmax(std::fabs(f0), std::fabs(f1))) {
      t = (v - low) / span;
    }
  } else if (std::isfinite(f0) && std::isfinite(f1)) {
    // Ends of opposite signs near the largest double: their difference overflows, halves do not.
    t = (0.5 * v - 0.5 * low) / (0.5 * (descending ? f0 : f1) - 0.5 * low);
  } else if (!std::isnan(span)) {
    t = (v - low) / span;
  }
  // t is measured from the lower source end, which is f1 when descending, so it starts from t1:
  // from (10, 0) to (0, 100), v = 2.5 gives t = 0.25 and the result 75.
  return descending ? t * (t0 - t1) + t1 : t * (t1 - t0) + t0;
}

}  // namespace

double ScaleLinear::scale(double x) const { return map_linear(domain, range, clamp, x); }

double ScaleLinear::invert(double y) const { return map_linear(range, domain, clamp, y); }

ScaleBand::ScaleBand() { rescale(); }

ScaleBand::ScaleBand(std::vector<std::string> categories, std::pair<double, double> extent)
    : domain(std::move(categories)), range(extent) {
  rescale();
}

void ScaleBand::set_domain(std::vector<std::string> categories) {
  domain = std::move(categories);
  rescale();
}

void ScaleBand::rescale() {
  const double n = static_cast<double>(domain.size());
  const auto [r0, r1] = range;
  const double start = std::min(r0, r1);
  const double stop = std::max(r0, r1);
  const bool reversed = r1 < r0;

  // The minimum of 1 keeps an empty domain without padding from dividing by zero.
  step = (stop - start) / std::max(1.0, n - padding_inner + 2.0 * padding_outer);
  if (round) step = std::floor(step);
  // Range (0, 100) with three names and outer padding 0.5 gives step 25; 25 is left over, and
  // align 0.5 starts the first band at 12.5.
  double offset = start + (stop - start - step * (n - padding_inner)) * align;
  bandwidth = step * (1.0 - padding_inner);
  if (round) {
    // std::round rounds halves away from zero.
    offset = std::round(offset);
    bandwidth = std::round(bandwidth);
  }

  positions.clear();
  for (std::size_t i = 0; i < domain.size(); ++i) {
    double p = offset + static_cast<double>(i) * step;
    if (reversed) p = r0 - (p - start);
    // A repeated name keeps its last position.
    positions.insert_or_assign(domain[i], p);
  }
}

double ScaleBand::scale(const std::string& category) const {
  const auto it = positions.find(category);
  if (it == positions.end()) throw Failure("called `Option::unwrap()` on a `None` value");
  return it->second;
}

}  // namespace vorla
