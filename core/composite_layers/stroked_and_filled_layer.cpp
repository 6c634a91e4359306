/*
 * Unpacks a shape frame into the cursor test, so that the fill and outline steps of a pick map the
 * cursor to model coordinates by the same rules.
 */
#include "core/composite_layers/stroked_and_filled_layer.hpp"

#include "core/layers/primitive_layer.hpp"

namespace vorla {

std::optional<glm::vec2> shape_pick_position(const ShapeFrame& frame, const ViewParams& view,
                                             float screen_x, float screen_y,
                                             const std::optional<DataCoord>& data_coord) {
  return pick_data_cursor(view, frame.bounds, frame.model_matrix, frame.data_unit_mode_x,
                          frame.data_unit_mode_y, screen_x, screen_y, data_coord);
}

}  // namespace vorla
