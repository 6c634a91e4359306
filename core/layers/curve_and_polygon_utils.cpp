/*
 * Turns path commands into cubic-only subpaths, samples those into polylines, and cuts a flat
 * coordinate column into rings. commands_to_subpaths walks the commands with a current point and a
 * subpath start, and one budget spans the whole list, so arcs and plain segments draw on the same
 * limit. Path arithmetic stays in doubles until cubic_point narrows a sample to floats.
 * flatten_subpath has no limit of its own, so check_flattened_size has to run before it. Both ring
 * functions apply check_ring_values to a pair of offsets before they use its points.
 */
#include "core/layers/curve_and_polygon_utils.hpp"

#include <cmath>
#include <limits>

#include "core/shading_text.hpp"
#include "platform/failure.hpp"

namespace vorla {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;

// Float to double is exact, so equal command coordinates still compare equal afterwards; the close
// rule and the arc's coincident-point test rely on that.
glm::dvec2 widen(float x, float y) { return {static_cast<double>(x), static_cast<double>(y)}; }

// Controls sitting on the end points keep the path straight but not evenly paced: t = 0.25 lands
// at 3t² - 2t³ = 0.156 of the way, so samples crowd towards both ends.
CubicSegment line_segment(glm::dvec2 from, glm::dvec2 to) { return {from, from, to, to}; }

// Counts the cubic segments appended so far and refuses the one past the limit.
class SegmentBudget {
 public:
  void take(std::uint64_t n) {
    // Compared by subtraction because n can be the saturated 64-bit maximum, where used_ + n would
    // wrap. used_ never exceeds the limit, so the difference cannot wrap either.
    if (n > kMaxCurveElements - used_) {
      throw Failure(shading_text::cat("path commands describe more than ", kMaxCurveElements,
                                      " cubic segments"));
    }
    used_ += n;
  }

 private:
  std::uint64_t used_ = 0;
};

// Truncation toward zero into an unsigned count; negative and NaN give 0.
std::uint64_t to_count_saturating(double v) {
  // Written as a negated comparison so that NaN, which fails every ordering test, lands here too.
  if (!(v > 0.0)) return 0;
  // The literal rounds to 2^64 as a double, the first value the cast below could not represent.
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// The elliptical arc from p0 to p1 as cubic segments (the SVG arc parameterisation, with the
// radii scaled up when they cannot reach the end point).
void arc_to_cubics(glm::dvec2 p0, const ArcTo& arc, Subpath& out, SegmentBudget& budget) {
  const glm::dvec2 p1 = widen(arc.x, arc.y);
  const double rx = arc.rx, ry = arc.ry;
  // Radii this small, or coincident end points, would make the divisions below meaningless, so the
  // arc becomes one straight segment.
  if (std::fabs(rx) <= 1e-5 || std::fabs(ry) <= 1e-5 || (p0.x == p1.x && p0.y == p1.y)) {
    budget.take(1);
    out.push_back(line_segment(p0, p1));
    return;
  }
  const double phi = static_cast<double>(arc.x_axis_rotation) * 0.017453292519943295;
  const double phi_r = std::fmod(phi, kTwoPi);
  const double s = std::sin(phi_r), c = std::cos(phi_r);

  const double dx = (p0.x - p1.x) * 0.5, dy = (p0.y - p1.y) * 0.5;
  const double xp = c * dx + s * dy;
  const double yp = -s * dx + c * dy;

  double big_rx = std::fabs(rx), big_ry = std::fabs(ry);
  // Above 1 when the ellipse is too small to span both points. With radii 1 from (0, 0) to (4, 0),
  // xp = -2 gives lambda = 4, so both radii double to 2 and the centre falls on the midpoint (2,
  // 0).
  const double lambda = xp * xp / (rx * rx) + yp * yp / (ry * ry);
  if (lambda > 1.0) {
    big_rx *= std::sqrt(lambda);
    big_ry *= std::sqrt(lambda);
  }

  const double d = (big_rx * yp) * (big_rx * yp) + (big_ry * xp) * (big_ry * xp);
  // After scaling, the numerator is zero up to rounding; the absolute value keeps a slightly
  // negative result from turning into NaN.
  double k = std::sqrt(std::fabs(((big_rx * big_ry) * (big_rx * big_ry) - d) / d));
  // Two centres fit the radii, one on each side of the chord; the two flags together choose the
  // side.
  if (arc.large_arc == arc.sweep) k = -k;
  const double cxp = k * big_rx * yp / big_ry;
  const double cyp = -k * big_ry * xp / big_rx;
  const glm::dvec2 centre{c * cxp - s * cyp + (p0.x + p1.x) * 0.5,
                          s * cxp + c * cyp + (p0.y + p1.y) * 0.5};

  const double theta1 = std::atan2((yp - cyp) / big_ry, (xp - cxp) / big_rx);
  const double theta2 = std::atan2((-yp - cyp) / big_ry, (-xp - cxp) / big_rx);
  // Each angle lies within half a turn of zero, so their difference may run against the sweep
  // flag. Angles 3 and -3 give -6; with sweep set, a full turn is added and about 0.283 remains.
  double delta = std::fmod(theta2 - theta1, kTwoPi);
  if (arc.sweep && delta < 0) delta += kTwoPi;
  if (!arc.sweep && delta > 0) delta -= kTwoPi;

  // The tolerance follows the radii as given, so only a radius correction raises the count above
  // one cubic per quarter turn.
  const double tolerance = std::max(0.001 * std::sqrt(rx * rx + ry * ry), 1e-9);
  const double e = std::max(big_rx, big_ry) / tolerance;
  // The floor sits just under 4 so that rounding cannot push an exact quarter turn to two cubics:
  // 3.999999 times a quarter is rounded up to 1, and a half turn gives 2.
  const double m = std::max(std::pow(1.1163 * e, 1.0 / 6.0), 3.999999);
  const std::uint64_t n =
      to_count_saturating(std::ceil(m * std::fabs(delta) * 0.15915494309189535));
  // A zero or NaN sweep arrives here as a count of 0 and adds no segment.
  if (n == 0) return;
  // Charged in one go before the loop, so an enormous count is refused before any memory is spent
  // on it.
  budget.take(n);

  const double h = delta / static_cast<double>(n);
  // Length of the control handles relative to the ellipse's tangent, about 0.5523 for a quarter
  // turn. It takes the sign of delta, since offset(t + kHalfPi) points towards growing angles.
  const double a = (4.0 / 3.0) * std::tan(std::fabs(h * 0.25)) * (std::signbit(delta) ? -1.0 : 1.0);
  const double cos_phi = std::cos(phi), sin_phi = std::sin(phi);
  auto offset = [&](double t) {
    return glm::dvec2{big_rx * std::cos(t) * cos_phi - big_ry * std::sin(t) * sin_phi,
                      big_rx * std::cos(t) * sin_phi + big_ry * std::sin(t) * cos_phi};
  };
  double t = theta1;
  glm::dvec2 start = p0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const double t2 = t + h;
    const glm::dvec2 end = centre + offset(t2);
    out.push_back(CubicSegment{start, centre + offset(t) + a * offset(t + kHalfPi),
                               centre + offset(t2) - a * offset(t2 + kHalfPi), end});
    // Reusing the computed end as the next start leaves no gap between neighbouring cubics.
    start = end;
    t = t2;
  }
}

}  // namespace

// ---- Subpaths ------------------------------------------------------------------------------------

std::vector<Subpath> commands_to_subpaths(std::span<const PathCommand> commands) {
  std::vector<Subpath> result;
  Subpath current;
  glm::dvec2 point{0.0, 0.0};
  glm::dvec2 start{0.0, 0.0};
  // One budget for the whole list: a move starts a new subpath but does not reset the count.
  SegmentBudget budget;
  auto append = [&](const CubicSegment& s) {
    budget.take(1);
    current.push_back(s);
  };

  for (const PathCommand& command : commands) {
    std::visit(
        [&](const auto& cmd) {
          using C = std::decay_t<decltype(cmd)>;
          if constexpr (std::is_same_v<C, MoveTo>) {
            // Consecutive moves leave current empty, so they produce no subpath.
            if (!current.empty()) result.push_back(std::move(current));
            current = Subpath();
            point = start = widen(cmd.x, cmd.y);
          } else if constexpr (std::is_same_v<C, LineTo>) {
            const glm::dvec2 p = widen(cmd.x, cmd.y);
            append(line_segment(point, p));
            point = p;
          } else if constexpr (std::is_same_v<C, CubicTo>) {
            const glm::dvec2 p = widen(cmd.x, cmd.y);
            append({point, widen(cmd.x1, cmd.y1), widen(cmd.x2, cmd.y2), p});
            point = p;
          } else if constexpr (std::is_same_v<C, QuadraticTo>) {
            // Degree raising: the cubic with the same curve.
            const glm::dvec2 q = widen(cmd.x1, cmd.y1);
            const glm::dvec2 p = widen(cmd.x, cmd.y);
            // With point 0, control 3 and end 6 on one axis, the cubic controls become 2 and 4.
            const glm::dvec2 c1 = (q - point) * 0.6666666666666666 + point;
            const glm::dvec2 c2 = (q - p) * 0.6666666666666666 + p;
            append({point, c1, c2, p});
            point = p;
          } else if constexpr (std::is_same_v<C, Close>) {
            // NaN compares unequal, so a NaN point is closed with a segment.
            if (point.x != start.x || point.y != start.y) append(line_segment(point, start));
            point = start;
          } else {
            arc_to_cubics(point, cmd, current, budget);
            // Takes the command's own end point rather than the last computed cubic's, which can
            // differ by rounding; a later close compares this point exactly with the start.
            point = widen(cmd.x, cmd.y);
          }
        },
        command.value);
  }
  if (!current.empty()) result.push_back(std::move(current));
  return result;
}

// Requires n > 0, since 0 / 0 would make t NaN. At j = n, u is exactly 0, so a finite segment ends
// precisely on p3.
glm::vec2 cubic_point(const CubicSegment& s, std::uint32_t j, std::uint32_t n) {
  const double t = static_cast<double>(j) / static_cast<double>(n);
  const double u = 1.0 - t;
  auto eval = [&](double v0, double v1, double v2, double v3) {
    return ((t * v3 + 3.0 * u * v2) * t + 3.0 * u * u * v1) * t + u * u * u * v0;
  };
  return {static_cast<float>(eval(s.p0.x, s.p1.x, s.p2.x, s.p3.x)),
          static_cast<float>(eval(s.p0.y, s.p1.y, s.p2.y, s.p3.y))};
}

Polyline flatten_subpath(const Subpath& subpath, std::uint32_t n) {
  Polyline out;
  if (subpath.empty()) return out;
  out.emplace_back(static_cast<float>(subpath[0].p0.x), static_cast<float>(subpath[0].p0.y));
  for (const CubicSegment& s : subpath) {
    // Starts at 1 because t = 0 is the previous segment's end, already in the list.
    for (std::uint32_t j = 1; j <= n; ++j) {
      const glm::vec2 p = cubic_point(s, j, n);
      const glm::vec2 last = out.back();
      // Measured against the last kept point, so a run of tiny steps is kept once it adds up to
      // enough. NaN fails the test and stays in.
      if (std::fabs(p.x - last.x) < 1e-9f && std::fabs(p.y - last.y) < 1e-9f) continue;
      out.push_back(p);
    }
  }
  return out;
}

void check_flattened_size(const std::vector<Subpath>& subpaths, std::uint32_t subdivisions) {
  std::uint64_t segments = 0;
  for (const Subpath& s : subpaths) segments += s.size();
  const std::uint64_t n = samples_per_segment(subdivisions);
  // Both factors are at most 2^32 and 10^7, so the product fits 64 bits.
  if (segments * n > kMaxCurveElements) {
    throw Failure(shading_text::cat("subdivisions (", subdivisions, ") times the curve's ",
                                    segments, " cubic segments is more than ", kMaxCurveElements,
                                    " points"));
  }
}

// ---- Rings ---------------------------------------------------------------------------------------

std::size_t offset_to_point_index(double offset) {
  if (!(offset > 0.0)) return 0;
  if (offset >= 18446744073709551615.0) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(offset);
}

namespace {

// Every value of the points start .. end - 1 lies in a column of `len` values; else the bounds
// failure at the first value that does not.
void check_ring_values(std::size_t start, std::size_t end, std::size_t len) {
  if (end <= start) return;
  // Point p needs the values 2p and 2p + 1; points this far out cannot even be numbered.
  constexpr std::size_t kLastNumbered = (std::numeric_limits<std::size_t>::max() - 1) / 2;
  if (start > kLastNumbered) {
    throw Failure(shading_text::cat("polygon_offsets: point index ", start,
                                    " is past every coordinate column"));
  }
  // The first test guards the doubling against wrapping. A column of 6 values holds points 0 to 2,
  // so end = 4 needs index 7 and fails; with start = 1 the reported index is 6, the first one
  // missing.
  if (end - 1 > kLastNumbered || 2 * (end - 1) + 1 >= len) {
    throw_index_out_of_bounds(len, std::max(2 * start, len));
  }
}

}  // namespace

std::vector<Ring> polygon_rings_from_flat(const NumericData& flat, const NumericData& offsets) {
  std::vector<Ring> rings;
  if (offsets.size() < 2) return rings;
  rings.reserve(offsets.size() - 1);
  for (std::size_t k = 0; k + 1 < offsets.size(); ++k) {
    const std::size_t start = offset_to_point_index(offsets.get_f64(k));
    const std::size_t end = offset_to_point_index(offsets.get_f64(k + 1));
    check_ring_values(start, end, flat.size());
    Ring ring;
    // Runs only after the bounds check, so a wild offset cannot request huge memory; the condition
    // keeps the unsigned difference from wrapping.
    if (end > start) ring.reserve(end - start);
    for (std::size_t p = start; p < end; ++p) {
      ring.emplace_back(flat.get_f32(2 * p), flat.get_f32(2 * p + 1));
    }
    // Empty rings are kept so that ring k still matches offset pair k: offsets 0, 3, 3, 5 give
    // rings of 3, 0 and 2 points.
    rings.push_back(std::move(ring));
  }
  return rings;
}

std::uint64_t check_polygon_offsets(const NumericData& flat, const NumericData& offsets) {
  if (offsets.size() > kMaxCurveElements + 1) {
    throw Failure(shading_text::cat("polygon_offsets describe ", offsets.size() - 1,
                                    " rings, more than ", kMaxCurveElements));
  }
  // Rings may share points, so their total is bounded on its own: the layers build one entry per
  // ring point.
  std::uint64_t total = 0;
  // Offsets 0, 4, 0, 4 count 4 + 0 + 4 = 8 ring points, although the column may hold only 4.
  for (std::size_t k = 0; k + 1 < offsets.size(); ++k) {
    const std::size_t start = offset_to_point_index(offsets.get_f64(k));
    const std::size_t end = offset_to_point_index(offsets.get_f64(k + 1));
    check_ring_values(start, end, flat.size());
    if (end <= start) continue;
    total += end - start;  // at most the column's point count, so the sum cannot wrap
    if (total > kMaxCurveElements) {
      throw Failure(shading_text::cat("polygon_offsets describe more than ", kMaxCurveElements,
                                      " ring points"));
    }
  }
  return total;
}

// ---- Placement -----------------------------------------------------------------------------------

Margins resolve_margins(const std::optional<MarginParams>& bounds,
                        const std::optional<MarginParams>& view_margins) {
  // The two sources are never mixed side by side: bounds with only a left margin give a top of 0
  // even when the view sets one.
  const std::optional<MarginParams>& chosen = bounds ? bounds : view_margins;
  if (!chosen) return {};
  auto side = [](const std::optional<float>& v) { return static_cast<double>(v.value_or(0.0f)); };
  return {side(chosen->margin_left), side(chosen->margin_top), side(chosen->margin_right),
          side(chosen->margin_bottom)};
}

}  // namespace vorla
