"""RectLayer seen from Python: a rectangle drawn on the GPU, written to SVG, and picked."""
import vorla._internal as internal
from layer_support import f32, layered_plot, run


def layers(*params):
    return layered_plot("RectLayer", *params)


def test_rectangle_raster_and_svg():
    # A 10 x 6 px rectangle with corners given right-to-left, and a 2 px outline centred on its
    # edge: the quad covers 12 x 8 px, the interior 8 x 4.
    params = {"layer_id": "box", "data_unit_mode_x": "Pixels", "data_unit_mode_y": "Pixels",
              "position_x0": f32([12]), "position_y0": f32([2]),
              "position_x1": f32([2]), "position_y1": f32([8]),
              "fill_color": {"color_mode": "UniformRgb", "color_params": [0, 255, 0]},
              "stroke_color": {"color_mode": "UniformRgb", "color_params": [0, 0, 255]},
              "stroke_width": {"size_mode": "UniformSize", "size_params": 2.0}}
    result = run(internal.render_py, width=20, height=10, aspect_ratio_mode="Ignore",
                 **layers(params))
    assert len(result) == 20 * 10 * 4 + 1
    pixels = [tuple(result[i:i + 4]) for i in range(0, 20 * 10 * 4, 4)]
    assert sum(p[3] > 0 for p in pixels) == 12 * 8
    assert pixels.count((0, 255, 0, 255)) == 8 * 4
    assert pixels.count((0, 0, 255, 255)) == 12 * 8 - 8 * 4

    svg = run(internal.render_py, width=20, height=10, format="Vector",
              svg_include_document=False, **layers(params))
    assert ('<rect fill="rgb(0, 255, 0)" height="6" opacity="1" stroke="rgb(0, 0, 255)" '
            'stroke-width="2" width="10" x="2" y="2"/>') in svg[:-1].decode()


def test_pick_answers_the_topmost_containing_rectangle():
    params = {"layer_id": "rects", "position_x0": f32([0.0, 0.25]), "position_y0": f32([0.0, 0.25]),
              "position_x1": f32([0.5, 0.75]), "position_y1": f32([0.5, 0.75])}
    kwds = dict(width=100, height=100, aspect_ratio_mode="Ignore", **layers(params))
    result = run(internal.pick_py, 40.0, 40.0, **kwds)
    assert result["layer_results"] == [{
        "layer_id": "rects",
        "info": {"index": "1", "x0": "0.25", "y0": "0.25", "x1": "0.75", "y1": "0.75"}}]
    assert run(internal.pick_py, 10.0, 90.0, **kwds)["layer_results"] == []
