#pragma once
// Geometry shared by the curve and polygon layers: path commands (SVG-like: moves, lines,
// quadratic and cubic Béziers, elliptical arcs, closes) turned into subpaths made only of cubic
// segments, the flattening of a subpath into a polyline, the cutting of a flat coordinate column
// into polygon rings by an offsets column, and the margins that place a sub-layer. All pure
// functions; coordinates are in whatever unit the calling layer uses.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include <glm/vec2.hpp>

#include "core/numeric_data.hpp"
#include "core/units.hpp"
#include "platform/read/read.hpp"

namespace vorla {

// ---- Path commands -------------------------------------------------------------------------------

struct MoveTo {
  float x = 0, y = 0;
};
struct LineTo {
  float x = 0, y = 0;
};
struct CubicTo {
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0, x = 0, y = 0;
};
struct QuadraticTo {
  float x1 = 0, y1 = 0, x = 0, y = 0;
};
// The parameters of the SVG path "A" command; the rotation is in degrees.
struct ArcTo {
  float rx = 0, ry = 0, x_axis_rotation = 0;
  bool large_arc = false, sweep = false;
  float x = 0, y = 0;
};
struct Close {};

// One drawing command. In JSON an object tagged by "type" ({"type": "line_to", "x": 1, "y": 2})
// or an array with the tag first (["line_to", 1, 2]).
struct PathCommand {
  std::variant<MoveTo, LineTo, CubicTo, QuadraticTo, ArcTo, Close> value;
};

// A command list read once and shared, never copied, by a layer and its sub-layers.
struct PathCommandList {
  std::shared_ptr<const std::vector<PathCommand>> items;
  std::span<const PathCommand> view() const {
    return items ? std::span<const PathCommand>(*items) : std::span<const PathCommand>();
  }
};

constexpr auto describe(read::Tag<MoveTo>) {
  return read::record<MoveTo>("variant PathCommand::MoveTo", read::required("x", &MoveTo::x),
                              read::required("y", &MoveTo::y));
}
constexpr auto describe(read::Tag<LineTo>) {
  return read::record<LineTo>("variant PathCommand::LineTo", read::required("x", &LineTo::x),
                              read::required("y", &LineTo::y));
}
constexpr auto describe(read::Tag<CubicTo>) {
  using C = CubicTo;
  return read::record<C>("variant PathCommand::CubicTo", read::required("x1", &C::x1),
                         read::required("y1", &C::y1), read::required("x2", &C::x2),
                         read::required("y2", &C::y2), read::required("x", &C::x),
                         read::required("y", &C::y));
}
constexpr auto describe(read::Tag<QuadraticTo>) {
  using Q = QuadraticTo;
  return read::record<Q>("variant PathCommand::QuadraticTo", read::required("x1", &Q::x1),
                         read::required("y1", &Q::y1), read::required("x", &Q::x),
                         read::required("y", &Q::y));
}
constexpr auto describe(read::Tag<ArcTo>) {
  using A = ArcTo;
  return read::record<A>("variant PathCommand::ArcTo", read::required("rx", &A::rx),
                         read::required("ry", &A::ry),
                         read::required("x_axis_rotation", &A::x_axis_rotation),
                         read::required("large_arc", &A::large_arc),
                         read::required("sweep", &A::sweep), read::required("x", &A::x),
                         read::required("y", &A::y));
}

}  // namespace vorla

namespace vorla::read {

// The internally tagged form: the tag key "type" sits beside the variant's own fields.
template <>
struct Reader<PathCommand> {
  static constexpr std::array<std::string_view, 6> kKinds = {
      "move_to", "line_to", "cubic_to", "quadratic_to", "arc_to", "close"};
  static constexpr std::array<std::string_view, 1> kTag = {"type"};
  static constexpr std::string_view kExpected = "internally tagged enum PathCommand";

  template <class N>
  static PathCommand read(const N& n) {
    switch (n.shape()) {
      case Shape::Map: {
        std::optional<std::size_t> kind;
        n.for_each_entry([&](const typename N::Key& key, const N& value) {
          if (!N::field_index(key, kTag)) return;
          if (kind) throw duplicate_field(kTag[0]);
          kind = value.variant_of(kKinds);
        });
        if (!kind) throw missing_field(kTag[0]);
        return from_map(*kind, n);
      }
      case Shape::Seq: {
        if (n.size() == 0) throw missing_field(kTag[0]);
        return from_seq(n.at(0).variant_of(kKinds), n);
      }
      default: throw invalid_type(n.unexpected(), kExpected);
    }
  }

 private:
  template <class N>
  static PathCommand from_map(std::size_t kind, const N& n) {
    switch (kind) {
      case 0: return {read_node<MoveTo>(n)};
      case 1: return {read_node<LineTo>(n)};
      case 2: return {read_node<CubicTo>(n)};
      case 3: return {read_node<QuadraticTo>(n)};
      case 4: return {read_node<ArcTo>(n)};
      default: return {Close{}};  // other keys beside the tag are skipped
    }
  }

  // The values after the tag are the variant's fields in declaration order.
  template <class V, class N>
  static V fields_from_seq(const N& n) {
    static constexpr auto desc = describe(Tag<V>{});
    constexpr std::size_t count = std::tuple_size_v<decltype(desc.fields)>;
    const std::size_t len = n.size() - 1;
    V out{};
    std::size_t i = 0;
    std::apply(
        [&](const auto&... field) {
          (
              [&] {
                if (i >= len) throw invalid_length(i, struct_with_elements(desc.name, count));
                using M = std::remove_cvref_t<decltype(out.*(field.member))>;
                out.*(field.member) = read_node<M>(n.at(i + 1));
                ++i;
              }(),
              ...);
        },
        desc.fields);
    if (len > count) throw invalid_length(len, elements_in_sequence(count));
    return out;
  }

  template <class N>
  static PathCommand from_seq(std::size_t kind, const N& n) {
    switch (kind) {
      case 0: return {fields_from_seq<MoveTo>(n)};
      case 1: return {fields_from_seq<LineTo>(n)};
      case 2: return {fields_from_seq<CubicTo>(n)};
      case 3: return {fields_from_seq<QuadraticTo>(n)};
      case 4: return {fields_from_seq<ArcTo>(n)};
      default:
        if (n.size() > 1) throw invalid_length(n.size() - 1, elements_in_sequence(0));
        return {Close{}};
    }
  }
};

template <>
struct Reader<PathCommandList> {
  template <class N>
  static PathCommandList read(const N& n) {
    return {std::make_shared<const std::vector<PathCommand>>(
        read_node<std::vector<PathCommand>>(n))};
  }
};

}  // namespace vorla::read

namespace vorla {

// ---- Subpaths and polylines ----------------------------------------------------------------------

// One cubic Bézier segment: start, first control, second control, end.
struct CubicSegment {
  glm::dvec2 p0, p1, p2, p3;
};
using Subpath = std::vector<CubicSegment>;
using Polyline = std::vector<glm::vec2>;
using Ring = std::vector<glm::vec2>;

// The most cubic segments one command list may turn into, and the most points one curve may be
// flattened into: an arc with tiny radii between far points, or a huge `subdivisions`, would
// otherwise ask for gigabytes.
inline constexpr std::uint64_t kMaxCurveElements = 10'000'000;

// The subpaths of a command list in the order they are completed, each non-empty. Commands before
// the first move draw from (0, 0); a close returns to the subpath's start without ending it.
// Ends the call when the list describes more than `kMaxCurveElements` cubic segments.
std::vector<Subpath> commands_to_subpaths(std::span<const PathCommand> commands);

// The point of `segment` at t = j / n, evaluated in 64 bits and narrowed to 32.
glm::vec2 cubic_point(const CubicSegment& segment, std::uint32_t j, std::uint32_t n);

// The first segment's start, then n samples per segment (t = j / n, j = 1..n), a sample dropped
// when it repeats the last kept point (closer than 1e-9 on both axes). n = 0 gives the start alone.
Polyline flatten_subpath(const Subpath& subpath, std::uint32_t n);

// Samples per segment as the layers use them: 0 counts as 1.
inline std::uint32_t samples_per_segment(std::uint32_t subdivisions) {
  return subdivisions == 0 ? 1u : subdivisions;
}

// Ends the call, naming `subdivisions`, when flattening `subpaths` with `n` samples per segment
// would make more than `kMaxCurveElements` points.
void check_flattened_size(const std::vector<Subpath>& subpaths, std::uint32_t subdivisions);

// ---- Polygon rings -------------------------------------------------------------------------------

// An offset as a point index: cut toward zero, negative and NaN as 0, saturated at the top.
std::size_t offset_to_point_index(double offset);

// Ring k holds the points offsets[k] .. offsets[k + 1] - 1 (point p = (flat[2p], flat[2p + 1])),
// empty when the pair does not increase; one ring per pair of consecutive offsets. An offset past
// the coordinate column ends the call with the bounds failure at the first missing value.
std::vector<Ring> polygon_rings_from_flat(const NumericData& flat, const NumericData& offsets);

// The same bounds rule without building the rings: every ring's points lie in the column. Also
// ends the call when the offsets describe more than `kMaxCurveElements` rings or ring points in
// all (rings may overlap, so the points they claim can exceed the column's). Answers the ring
// points in all.
std::uint64_t check_polygon_offsets(const NumericData& flat, const NumericData& offsets);

// ---- Placement -----------------------------------------------------------------------------------

struct Margins {
  double left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Margins&) const = default;
};

// The layer's `bounds` whole when present, else the view's margins; an absent side is 0.
Margins resolve_margins(const std::optional<MarginParams>& bounds,
                        const std::optional<MarginParams>& view_margins);

}  // namespace vorla
