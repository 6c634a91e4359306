"""LineLayer seen from Python: a segment drawn on the GPU, written to SVG, and picked."""
import vorla._internal as internal
from layer_support import f32, failure_of, layered_plot, run


def layers(*params):
    return layered_plot("LineLayer", *params)


def segment(**extra):
    # A red segment 16 px long and 2 px wide at plot y 5, in plot pixels.
    return {"layer_id": "seg", "data_unit_mode_x": "Pixels", "data_unit_mode_y": "Pixels",
            "source_position_x": f32([2]), "source_position_y": f32([5]),
            "target_position_x": f32([18]), "target_position_y": f32([5]),
            "stroke_color": {"color_mode": "UniformRgb", "color_params": [255, 0, 0]},
            "stroke_width": {"size_mode": "UniformSize", "size_params": 2.0}, **extra}


def test_segment_raster_and_svg():
    result = run(internal.render_py, width=20, height=10, aspect_ratio_mode="Ignore",
                 **layers(segment()))
    assert len(result) == 20 * 10 * 4 + 1 and result[-1] == 0
    pixel = lambda col, row: tuple(result[(row * 20 + col) * 4:(row * 20 + col) * 4 + 4])
    covered = [(c, r) for r in range(10) for c in range(20) if pixel(c, r)[3]]
    # Rows 4 and 5 hold the plot's y 4..6 (y upward from the bottom); columns 2..17 the length.
    assert covered == [(c, r) for r in (4, 5) for c in range(2, 18)]
    assert pixel(10, 4) == (255, 0, 0, 255)

    svg = run(internal.render_py, width=20, height=10, format="Vector",
              svg_include_document=False, **layers(segment()))
    assert ('<line opacity="1" stroke="rgb(255, 0, 0)" stroke-width="2" '
            'x1="2" x2="18" y1="5" y2="5"/>') in svg[:-1].decode()


def test_pick_answers_the_nearest_segment_with_its_values():
    params = {"layer_id": "lines", "source_position_x": f32([0.25, 0.25]),
              "source_position_y": f32([0.25, 0.75]), "target_position_x": f32([0.75, 0.75]),
              "target_position_y": f32([0.25, 0.75])}
    result = run(internal.pick_py, 50.0, 70.0, width=100, height=100,
                 aspect_ratio_mode="Ignore", **layers(params))
    assert result["layer_results"] == [{
        "layer_id": "lines",
        "info": {"index": "1", "source_x": "0.25", "source_y": "0.75",
                 "target_x": "0.75", "target_y": "0.75"}}]
    pixels = dict(segment(), layer_id="px")
    nothing = run(internal.pick_py, 10.0, 5.0, width=20, height=10, **layers(pixels))
    assert nothing["layer_results"] == []


def test_construction_failure_reaches_the_awaitable():
    params = {"source_position_x": f32([1, 2]), "source_position_y": f32([1])}
    assert ("source_position_y has length 1 but source_position_x has length 2"
            in failure_of(internal.render_py, **layers(params)))
