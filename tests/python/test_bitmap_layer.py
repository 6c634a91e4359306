"""BitmapLayer seen from Python: raster bytes, the PNG inside the SVG, and picks."""
import base64
import io
import re
import shutil
import subprocess

import numpy as np
import pytest
from PIL import Image

import vorla._internal as internal
from layer_support import request as layer_request, run


def request(layer, width, height, **kwds):
    return layer_request("BitmapLayer", layer, width=width, height=height,
                         aspect_ratio_mode="Ignore", **kwds)


# Three columns, two rows, two channels in YXC order (channel fastest): channel 0 red over
# (0, 255), channel 1 green over (0, 100) so that its values are scaled by 2.55.
RED = np.array([[10, 20, 30], [40, 50, 60]])
GREEN = np.array([[0, 25, 50], [75, 100, 200]])
LAYER = {
    "layer_id": "img",
    "dimension_order": "YXC",
    "shape": [2, 3, 2],
    "data": {"dtype": "Uint16", "values": np.stack([RED, GREEN], axis=-1).ravel().tolist()},
    "channel_settings": [{"window": [0, 255], "color": [1, 0, 0]},
                         {"window": [0, 100], "color": [0, 1, 0]}],
}


def expected_rgba():
    green = np.round(np.clip(GREEN / 100.0, 0, 1) * 255).astype(np.uint8)
    out = np.zeros((2, 3, 4), dtype=np.uint8)
    out[..., 0] = RED
    out[..., 1] = green
    out[..., 3] = 255
    return out


def test_raster_draws_the_mapped_pixels_at_the_plot_origin():
    layer = dict(LAYER, data_unit_mode_x="Pixels", data_unit_mode_y="Pixels")
    result = run(internal.render_py, **request(layer, 5, 4))
    assert result[-1] == 0
    pixels = np.frombuffer(result[:-1], dtype=np.uint8).reshape(4, 5, 4)
    # Image row 0 (the top row) lands two rows above the canvas's bottom edge.
    assert np.array_equal(pixels[2:, :3], expected_rgba())
    assert not pixels[:2].any() and not pixels[:, 3:].any()


def test_svg_embeds_the_same_pixels_as_a_png():
    layer = dict(LAYER, data_unit_mode_x="Pixels", data_unit_mode_y="Pixels", opacity=0.25)
    result = run(internal.render_py,
                 **request(layer, 50, 40, format="Vector", svg_include_document=False))
    text = result[:-1].decode()
    match = re.search(r'<image height="2" href="data:image/png;base64,([A-Za-z0-9+/=]*)" '
                      r'opacity="0.25" style="image-rendering: pixelated" width="3" x="0" '
                      r'y="38"/>', text)
    assert match, text
    png = Image.open(io.BytesIO(base64.b64decode(match.group(1), validate=True)))
    assert png.format == "PNG" and png.mode == "RGBA" and png.size == (3, 2)
    assert np.array_equal(np.asarray(png), expected_rgba())


def test_pick_answers_the_pixel_and_every_channel():
    # Data units on a 30 x 20 canvas with Ignore: one image pixel is 10 x 10 canvas pixels after
    # a model scale that maps the 3 x 2 image onto the unit square.
    layer = dict(LAYER, model_matrix=[1 / 3, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1])
    result = run(internal.pick_py, 25.0, 15.0, **request(layer, 30, 20))
    assert result["layer_results"] == [
        {"layer_id": "img", "info": {"x": "2", "y": "0", "channel_0": "30", "channel_1": "50"}}]
    below = run(internal.pick_py, 5.0, 5.0, **request(layer, 30, 20))
    assert below["layer_results"][0]["info"]["channel_1"] == "75"


@pytest.mark.skipif(shutil.which("rsvg-convert") is None,
                    reason="rsvg-convert (librsvg2-bin, scripts/install-deps) is not installed")
def test_raster_and_svg_agree_under_model_camera_and_aspect_fit():
    # A 6 x 4 image of three channels in XCY order, placed by an offset and a model matrix with
    # unequal scales, under a zooming camera and the Contain fit of a wide plot with margins.
    rng = np.random.default_rng(7)
    planes = rng.integers(0, 256, size=(3, 4, 6))  # channel, row, column
    layer = {
        "dimension_order": "XCY", "shape": [6, 3, 4],
        "data": {"dtype": "Uint8", "values": planes.transpose(2, 0, 1).ravel().tolist()},
        "channel_settings": [{"window": [0, 255], "color": [1, 0, 0]},
                             {"window": [0, 255], "color": [0, 1, 0]},
                             {"window": [0, 255], "color": [0, 0, 1]}],
        "pixel_offset": [1, 0],
        "model_matrix": [0.14, 0, 0, 0, 0, 0.19, 0, 0, 0, 0, 1, 0, -0.1, 0.15, 0, 1],
    }
    kwds = request(layer, 160, 120, margin_left=12, margin_bottom=9, margin_top=3,
                   camera_view=[1.2, 0, 0, 0, 0, 1.2, 0, 0, 0, 0, 1, 0, 0.05, -0.1, 0, 1])
    kwds["aspect_ratio_mode"] = "Contain"
    raster = np.frombuffer(run(internal.render_py, **kwds)[:-1],
                           dtype=np.uint8).reshape(120, 160, 4)
    svg = run(internal.render_py, format="Vector", **kwds)
    png = subprocess.run(["rsvg-convert", "--width", "160", "--height", "120"], input=svg[:-1],
                         check=True, capture_output=True).stdout
    drawn = np.asarray(Image.open(io.BytesIO(png)).convert("RGBA"))

    covered_gpu = raster[..., 3] >= 128
    covered_svg = drawn[..., 3] >= 128
    assert covered_gpu.sum() > 3000  # the image really is drawn, and large
    # Only the image's outline may disagree (the rasterisers round its edges differently).
    assert np.logical_xor(covered_gpu, covered_svg).sum() <= 0.05 * covered_gpu.sum()

    # The GPU shows every image pixel in its exact colour as one block of about 18 x 25 canvas
    # pixels, column 0 leftmost and row 0 on top.
    expected = planes.transpose(1, 2, 0)  # row, column, channel
    assert len({tuple(c) for c in expected.reshape(-1, 3)}) == 24
    centres = np.zeros((4, 6, 2))
    for row in range(4):
        for col in range(6):
            ys, xs = np.nonzero((raster[..., :3] == expected[row, col]).all(-1))
            assert len(xs) > 300, (row, col, len(xs))
            centres[row, col] = xs.mean(), ys.mean()
    assert (np.diff(centres[..., 0], axis=1) > 15).all()
    assert (np.diff(centres[..., 1], axis=0) > 15).all()
    # librsvg smooths scaled images whatever their image-rendering, so the SVG is compared only
    # at the centres of the GPU's blocks, where the smoothing borrows little from neighbours.
    at = np.rint(centres).astype(int)
    svg_colours = drawn[at[..., 1], at[..., 0], :3].astype(int)
    assert np.abs(svg_colours - expected).max() <= 20
