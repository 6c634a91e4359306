/*
 * Turns points and widths in a layer's units into SVG path text and pixel widths. A placement
 * takes the plot area, camera, model matrix and unit modes once, so points and stroke widths go
 * through the same mapping. Subpaths are sampled segment by segment, and each sample is appended
 * through that placement to a copy of the caller's styled path.
 */
#include "core/layers/shape_svg.hpp"

#include <cmath>

#include "core/positioning.hpp"
#include "core/two/svg.hpp"

namespace vorla {

ShapePlacement::ShapePlacement(const ViewParams& view, const std::optional<MarginParams>& bounds,
                               UnitsMode units_x, UnitsMode units_y,
                               const std::optional<std::array<float, 16>>& model_matrix)
    : area_(plot_area(view, bounds)),
      camera_(matrix_or_identity(view.camera_view)),
      model_(optional_model_matrix(model_matrix)),
      units_x_(units_x),
      units_y_(units_y),
      aspect_(view.aspect_ratio_mode),
      alignment_(view.aspect_ratio_alignment_mode) {}

void ShapePlacement::append(std::string& d, const char* command, glm::vec2 p) const {
  const glm::vec2 q = get_point_position(camera_, units_x_, units_y_, aspect_, alignment_, model_,
                                         p.x, p.y, area_.width, area_.height);
  // In an area 400 high, a mapped y of 100 is written as 300.
  const float y = area_.height - q.y;
  // No separator is added before the command, so later points pass " L" with its own space: "M 1 2
  // L 3 4".
  d += command;
  d += ' ';
  d += two::format_number(static_cast<double>(q.x));
  d += ' ';
  d += two::format_number(static_cast<double>(y));
}

float ShapePlacement::width_pixels(float width, UnitsMode unit) const {
  // Scales by height alone: 0.01 in an area 400 high gives 4 pixels, whatever its width.
  if (unit == UnitsMode::Normalized) return width * area_.height;
  if (unit == UnitsMode::Data) {
    const glm::vec2 s = get_point_size(camera_, UnitsMode::Data, UnitsMode::Data, aspect_,
                                       alignment_, model_, width, width, area_.width,
                                       area_.height);
    return std::fabs(s.y);
  }
  return width;
}

std::vector<two::TwoElement> subpath_paths(const two::TwoPath& look,
                                           const std::vector<Subpath>& subpaths,
                                           std::uint32_t subdivisions, const ShapePlacement& at) {
  const std::uint32_t n = samples_per_segment(subdivisions);
  std::vector<two::TwoElement> paths;
  for (const Subpath& s : subpaths) {
    // Must come before front(), which is undefined on an empty subpath.
    if (s.empty()) continue;
    two::TwoPath path = look;
    const glm::dvec2 start = s.front().p0;
    at.append(path.d, "M", {static_cast<float>(start.x), static_cast<float>(start.y)});
    for (const CubicSegment& segment : s) {
      // Starts at 1 because sample 0 is the point already written; with n = 4, two segments give
      // one "M" and eight "L" points.
      for (std::uint32_t j = 1; j <= n; ++j) at.append(path.d, " L", cubic_point(segment, j, n));
    }
    paths.emplace_back(std::move(path));
  }
  return paths;
}

}  // namespace vorla
