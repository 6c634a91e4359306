#pragma once
// The two scales the chart layers place things with: linear (numbers to numbers, and back) and
// band (named categories to evenly spaced bands).
#include <concepts>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/read/read.hpp"

namespace vorla {

// A scale from D to R, used with static dispatch only.
template <class S, class D, class R>
concept Scaleable = requires(const S& s, const D& d) {
  { s.scale(d) } -> std::convertible_to<R>;
};

// An interval is degenerate, and maps everything to the middle of the other one, when its span is
// zero, not a number, or no wider than the rounding of its own ends: a small span of small
// values (metres, seconds) is an ordinary interval.
struct ScaleLinear {
  std::pair<double, double> domain{0.0, 1.0};  // may descend
  std::pair<double, double> range{0.0, 1.0};   // may descend
  bool clamp = false;                          // clamp inputs to the domain first

  double scale(double x) const;
  double invert(double y) const;
};

// Read from layer parameters (the point-size legend): all three keys required.
constexpr auto describe(read::Tag<ScaleLinear>) {
  return read::record<ScaleLinear>("ScaleLinear", read::required("domain", &ScaleLinear::domain),
                                   read::required("range", &ScaleLinear::range),
                                   read::required("clamp", &ScaleLinear::clamp));
}

class ScaleBand {
 public:
  // Defaults, already rescaled: no positions, step 1, bandwidth 1.
  ScaleBand();
  // `domain` spread over `range`, the other inputs at their defaults, already rescaled.
  ScaleBand(std::vector<std::string> domain, std::pair<double, double> range);

  std::vector<std::string> domain;
  std::pair<double, double> range{0.0, 1.0};  // r1 < r0 reverses the order of the bands
  double padding_inner = 0.0;                 // fraction of a step between bands
  double padding_outer = 0.0;                 // steps before the first and after the last band
  double align = 0.5;                         // 0: leftover space at the end; 1: at the start
  bool round = false;                         // whole-number step, start and bandwidth

  // Outputs of rescale(): call it after changing any input above.
  double step = 1.0;
  double bandwidth = 1.0;
  std::unordered_map<std::string, double> positions;

  void set_domain(std::vector<std::string> categories);
  void rescale();

  // The start of the category's band. A category outside the domain ends the call.
  double scale(const std::string& category) const;
};

static_assert(Scaleable<ScaleLinear, double, double>);
static_assert(Scaleable<ScaleBand, std::string, double>);

namespace detail {
// The inputs of a band scale as read; every key may be left out.
struct ScaleBandInputs {
  std::vector<std::string> domain;
  std::pair<double, double> range{0.0, 1.0};
  double padding_inner = 0.0;
  double padding_outer = 0.0;
  double align = 0.5;
  bool round = false;
};
constexpr auto describe(read::Tag<ScaleBandInputs>) {
  using I = ScaleBandInputs;
  return read::record<I>("ScaleBand", read::defaulted("domain", &I::domain),
                         read::defaulted("range", &I::range),
                         read::defaulted("padding_inner", &I::padding_inner),
                         read::defaulted("padding_outer", &I::padding_outer),
                         read::defaulted("align", &I::align), read::defaulted("round", &I::round));
}
}  // namespace detail

}  // namespace vorla

// A band scale is read from its inputs and rescaled, so its positions are ready to use.
template <>
struct vorla::read::Reader<vorla::ScaleBand> {
  template <class N>
  static vorla::ScaleBand read(const N& node) {
    auto in = read_node<vorla::detail::ScaleBandInputs>(node);
    vorla::ScaleBand s;
    s.range = in.range;
    s.padding_inner = in.padding_inner;
    s.padding_outer = in.padding_outer;
    s.align = in.align;
    s.round = in.round;
    s.set_domain(std::move(in.domain));
    return s;
  }
};
