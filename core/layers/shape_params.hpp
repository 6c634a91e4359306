#pragma once
// The records of the curve and polygon layers and of their sub-layers, put together from shared
// parts: where the shape is drawn (`ShapeFrame`), what it is (its geometry), how its outline and
// its fill look (the element style's `StrokeStyle` and `FillStyle`) and which of its elements are
// shown and selected (`ElementCriteria`). A composite hands each sub-layer the parts that
// sub-layer has by slicing its own record, so no field is listed twice.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/layers/curve_and_polygon_utils.hpp"
#include "core/layers/element_style.hpp"
#include "core/numeric_data.hpp"
#include "core/render_traits.hpp"
#include "core/units.hpp"

namespace vorla {

struct ShapeFrame {
  std::string layer_id;
  std::optional<MarginParams> bounds;
  UnitsMode data_unit_mode_x = UnitsMode::Data;
  UnitsMode data_unit_mode_y = UnitsMode::Data;
  std::optional<std::array<float, 16>> model_matrix;  // column by column; absent: identity
};

// One curve, which is one element (index 0).
struct CurveGeometry {
  PathCommandList commands;
  std::uint32_t subdivisions = 32;  // line pieces per cubic segment; 0 counts as 1
};

// Polygon rings; ring k is element k.
struct PolygonGeometry {
  NumericData polygons;  // x0, y0, x1, y1, ... of every ring's points
  // Point indices (not value indices): ring k holds the points offsets[k] .. offsets[k + 1] - 1.
  NumericData polygon_offsets = NumericData(std::vector<std::uint32_t>{});
};

// A ready-made triangle list.
struct TriangleGeometry {
  NumericData vertices;            // x, y of every corner, three corners per triangle
  NumericData vertex_color_index;  // one element index per corner
};

// A sub-layer's outline is always drawn: an absent width or opacity means 1.0.
template <class Geometry>
struct StrokedShapeParams : ShapeFrame, Geometry, StrokeStyle<Outline::Always>, ElementCriteria {};

template <class Geometry>
struct FilledShapeParams : ShapeFrame, Geometry, FillStyle, ElementCriteria {};

// A sub-layer's record from a composite's: the frame (its id suffixed), the geometry, the style
// side and the criteria, each copied from the composite's own part. Columns and command lists are
// shared, not copied.
template <class Child, class Parent>
Child shape_part_of(const Parent& parent, std::string_view id_suffix) {
  Child child{parent, parent, parent, parent};
  child.layer_id += id_suffix;
  return child;
}

// Every mode and criterion of a sub-layer against its `n` elements, in this order: the colour,
// the width (outline only), the opacity, then the selection and the filtering criteria. The first
// that does not fit ends the call.
template <class Geometry>
void validate_shape_len(const StrokedShapeParams<Geometry>& p, std::size_t n) {
  if (p.stroke_color) p.stroke_color->validate_len(n);
  if (p.stroke_width) p.stroke_width->validate_len(n);
  if (p.stroke_opacity) p.stroke_opacity->validate_len(n);
  for (const auto& c : p.selection_criteria) c.validate_len(n);
  for (const auto& c : p.filtering_criteria) c.validate_len(n);
}

template <class Geometry>
void validate_shape_len(const FilledShapeParams<Geometry>& p, std::size_t n) {
  if (p.fill_color) p.fill_color->validate_len(n);
  if (p.fill_opacity) p.fill_opacity->validate_len(n);
  for (const auto& c : p.selection_criteria) c.validate_len(n);
  for (const auto& c : p.filtering_criteria) c.validate_len(n);
}

// What every sub-layer keeps: its record and the view it was built with.
template <class P>
class ShapeSubLayer {
 public:
  using Params = P;

  const P& params() const { return params_; }
  const ViewParams& view() const { return view_; }

 protected:
  ShapeSubLayer(P params, ViewParams view) : params_(std::move(params)), view_(std::move(view)) {}

  P params_;
  ViewParams view_;
};

}  // namespace vorla
