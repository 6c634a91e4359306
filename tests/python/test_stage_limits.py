"""Every per-element style of a primitive layer is a texture, and WebGPU lets one shader stage see
at most 16 of them: a layer offers each texture only to the stage that reads it, so layers whose
textures fit each stage draw however many they have in all."""
import pytest

import vorla._internal as internal
from layer_support import column, f32, layered_plot, rgba, run


def rgb(value):
    return {"color_mode": "InstancedRgb",
            "color_params": {k: column([value], "Uint8") for k in ("r_values", "g_values", "b_values")}}


def passing_filters(count):
    return [{"criteria_mode": "Quantitative",
             "criteria_params": {"values": f32([0.5]), "min": 0.0, "max": 1.0}}] * count


STYLE = {"stroke_color": rgb(0), "stroke_width": {"size_mode": "InstancedSize",
                                                  "size_params": {"values": f32([1.0])}},
         "stroke_opacity": {"opacity_mode": "InstancedOpacity",
                            "opacity_params": {"values": f32([1.0])}}}

# Rects: 4 positions, 2 colours of 3 channels, a width and 2 opacities are 13 textures, plus 4
# filters: 17 in all, 12 for the fragment stage. Lines: 4 positions, a colour, a width and an
# opacity are 9, plus 8 filters: 17 in all, 12 for the fragment stage. Points: 2 positions, 2
# colours, a radius, a width and 2 opacities are 12, plus 6 filters: 18 in all, 14 for the
# fragment stage.
CASES = {
    "PointLayer": {"position_x": f32([0.5]), "position_y": f32([0.5]), "fill_color": rgb(200),
                   "point_radius": {"size_mode": "InstancedSize", "size_params": {"values": f32([4.0])}},
                   "fill_opacity": {"opacity_mode": "InstancedOpacity",
                                    "opacity_params": {"values": f32([1.0])}},
                   "filtering_criteria": passing_filters(6), **STYLE},
    "RectLayer": {"position_x0": f32([0.0]), "position_y0": f32([0.0]),
                  "position_x1": f32([1.0]), "position_y1": f32([1.0]), "fill_color": rgb(200),
                  "fill_opacity": {"opacity_mode": "InstancedOpacity",
                                   "opacity_params": {"values": f32([1.0])}},
                  "filtering_criteria": passing_filters(4), **STYLE},
    "LineLayer": {"source_position_x": f32([0.0]), "source_position_y": f32([0.5]),
                  "target_position_x": f32([1.0]), "target_position_y": f32([0.5]),
                  "filtering_criteria": passing_filters(8),
                  **STYLE, "stroke_color": rgb(200),
                  "stroke_width": {"size_mode": "InstancedSize", "size_params": {"values": f32([4.0])}}},
}


@pytest.mark.parametrize("layer_type", sorted(CASES))
def test_layers_with_more_textures_than_one_stage_may_see_draw(layer_type):
    result = run(internal.render_py, width=20, height=10, aspect_ratio_mode="Ignore",
                 **layered_plot(layer_type, CASES[layer_type]))
    image = rgba(result, 20, 10)
    assert tuple(image[5, 10]) == (200, 200, 200, 255)
