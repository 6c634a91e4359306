#pragma once
// What the curve and polygon sub-layers share in their SVG draws: where a point lands in the
// layer's group, the path data text of a subpath or a ring, a stroke width in pixels, and the
// per-element stroke and fill of a path with the background rule of unselected elements.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

#include "core/color_mode.hpp"
#include "core/emphasis_mode.hpp"
#include "core/layers/curve_and_polygon_utils.hpp"
#include "core/layers/element_style.hpp"
#include "core/layers/primitive_layer.hpp"
#include "core/layers/shape_params.hpp"
#include "core/scalar_mode.hpp"
#include "core/two/shapes.hpp"
#include "core/units.hpp"

namespace vorla {

class ShapePlacement {
 public:
  ShapePlacement(const ViewParams& view, const std::optional<MarginParams>& bounds,
                 UnitsMode units_x, UnitsMode units_y,
                 const std::optional<std::array<float, 16>>& model_matrix);
  ShapePlacement(const ViewParams& view, const ShapeFrame& frame)
      : ShapePlacement(view, frame.bounds, frame.data_unit_mode_x, frame.data_unit_mode_y,
                       frame.model_matrix) {}

  const PlotArea& area() const { return area_; }

  // Appends "<command> x y" for the point (x, y) of the layer's units: the plot-pixel position
  // with y flipped into the group's downward axis, computed in 32-bit floats like the GPU and
  // written as the shortest text of the 64-bit widening.
  void append(std::string& d, const char* command, glm::vec2 p) const;

  // A width of `unit` in pixels. Data widths take the vertical extent of the data-to-pixel map,
  // as the GPU does, so a stretched plot keeps one width for every direction.
  float width_pixels(float width, UnitsMode unit) const;

 private:
  PlotArea area_;
  glm::mat4 camera_;
  std::optional<glm::mat4> model_;
  UnitsMode units_x_, units_y_;
  AspectRatioMode aspect_;
  AspectRatioAlignmentMode alignment_;
};

// The stroke of element `index` of a stroked sub-layer (P has the stroke fields of both stroke
// records): its colour, width in pixels and opacity on a path without fill.
template <class P>
two::TwoPath stroke_path(const P& p, std::size_t index, bool selected,
                         const ShapePlacement& at) {
  two::TwoPath path;
  path.stroke = own_or_background_color(p.stroke_color, index, color_domain(p.stroke_color),
                                        selected, p.enable_background_stroke_color,
                                        p.background_stroke_color);
  const float width =
      own_or_background(p.stroke_width ? cpu_size(*p.stroke_width, index) : 1.0f, selected,
                        p.enable_background_stroke_width, p.background_stroke_width);
  path.stroke_width = at.width_pixels(width, p.stroke_width_unit_mode);
  path.stroke_opacity =
      own_or_background(p.stroke_opacity ? cpu_opacity(*p.stroke_opacity, index) : 1.0f,
                        selected, p.enable_background_stroke_opacity,
                        p.background_stroke_opacity);
  return path;
}

// The fill of element `index` of a filled sub-layer: its colour and opacity on a path without
// stroke.
template <class P>
two::TwoPath fill_path(const P& p, std::size_t index, bool selected) {
  two::TwoPath path;
  path.fill = own_or_background_color(p.fill_color, index, color_domain(p.fill_color), selected,
                                      p.enable_background_fill_color, p.background_fill_color);
  path.fill_opacity =
      own_or_background(p.fill_opacity ? cpu_opacity(*p.fill_opacity, index) : 1.0f, selected,
                        p.enable_background_fill_opacity, p.background_fill_opacity);
  return path;
}

// One path per non-empty subpath, each `look` with "M" at the subpath's start and " L" at every
// sample of its segments, repeats included, so the text follows the subdivision exactly. No "Z":
// a closed subpath returns to its start by its own samples.
std::vector<two::TwoElement> subpath_paths(const two::TwoPath& look,
                                           const std::vector<Subpath>& subpaths,
                                           std::uint32_t subdivisions, const ShapePlacement& at);

// One closed path per ring of more than 2 points whose element is filtered in, drawn as
// `look(k, selected)` for ring k.
template <class Look>
std::vector<two::TwoElement> ring_paths(const std::vector<Ring>& rings,
                                        const ElementCriteria& criteria, const ShapePlacement& at,
                                        Look look) {
  std::vector<two::TwoElement> paths;
  for (std::size_t k = 0; k < rings.size(); ++k) {
    const Ring& ring = rings[k];
    if (ring.size() <= 2 || !cpu_is_included(criteria.filtering_criteria, k)) continue;
    two::TwoPath path = look(k, cpu_is_included(criteria.selection_criteria, k));
    for (std::size_t j = 0; j < ring.size(); ++j) at.append(path.d, j == 0 ? "M" : " L", ring[j]);
    path.d += " Z";
    paths.emplace_back(std::move(path));
  }
  return paths;
}

}  // namespace vorla
