"""BitmaskLayer seen from Python: the PNG inside the SVG against the GPU's pixels, raster against
SVG through an independent SVG renderer, and picks."""
import base64
import io
import re
import shutil
import subprocess

import numpy as np
import pytest
from PIL import Image

import vorla._internal as internal
from layer_support import f32, layered_plot, run

# A 6 x 5 mask of three objects and a gap, two channels in YXC order (channel fastest): channel 0
# fills per object from a palette and outlines in white; channel 1 outlines object 3 only.
OBJECTS = np.array([[1, 1, 1, 2, 2, 2],
                    [1, 1, 1, 2, 2, 2],
                    [3, 3, 0, 0, 2, 2],
                    [3, 3, 0, 0, 2, 2],
                    [3, 3, 3, 3, 0, 0]])
SECOND = np.where(OBJECTS == 3, 9, 0)
PALETTE = {"color_mode": "CategoricalCustom",
           "color_params": {"values": {"dtype": "Int16", "values": [0, 1, 2]},
                            "colormap": [[230, 20, 20], [20, 160, 60], [40, 40, 220]]}}
CHANNELS = [
    {"stroked": True, "fill_color": PALETTE, "fill_opacity": {"opacity_mode": "UniformOpacity",
                                                              "opacity_params": 0.8},
     "stroke_color": {"color_mode": "UniformRgb", "color_params": [255, 255, 255]},
     "stroke_width": {"size_mode": "UniformSize", "size_params": 2}},
    {"stroked": True, "filled": False,
     "stroke_color": {"color_mode": "UniformRgb", "color_params": [250, 200, 0]},
     "stroke_opacity": {"opacity_mode": "UniformOpacity", "opacity_params": 0.5}},
]


def mask_layer(**extra):
    layer = {"layer_id": "cells", "dimension_order": "YXC", "shape": [5, 6, 2],
             "data": {"dtype": "Uint32",
                      "values": np.stack([OBJECTS, SECOND], axis=-1).ravel().tolist()},
             "channel_settings": CHANNELS}
    layer.update(extra)
    return layer


def request(layer, width, height, **kwds):
    return dict(width=width, height=height, aspect_ratio_mode="Ignore",
                **layered_plot("BitmaskLayer", layer), **kwds)


def raster(kwds):
    result = run(internal.render_py, **kwds)
    assert result[-1] == 0
    return np.frombuffer(result[:-1], dtype=np.uint8).reshape(kwds["height"], kwds["width"], 4)


def embedded_png(kwds):
    text = run(internal.render_py, format="Vector", svg_include_document=False, **kwds)[:-1]
    hrefs = re.findall(r'href="data:image/png;base64,([A-Za-z0-9+/=]*)"', text.decode())
    assert len(hrefs) == 1, text
    png = Image.open(io.BytesIO(base64.b64decode(hrefs[0], validate=True)))
    assert png.format == "PNG" and png.mode == "RGBA"
    return np.asarray(png), text.decode()


@pytest.mark.parametrize("scale", [1, 3, 4])
def test_embedded_png_holds_the_gpu_pixels(scale):
    # Data units, one texel = `scale` canvas pixels. A two-pixel outline is 2 / scale texels: at
    # 3 and 4 pixels per texel whole texels would miss it by a pixel or more, so the PNG is
    # rastered at `scale` pixels per texel and each PNG pixel lies under one canvas pixel.
    w, h = 6 * scale, 5 * scale
    layer = mask_layer(model_matrix=[1 / 6, 0, 0, 0, 0, 1 / 5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1])
    kwds = request(layer, w, h)
    gpu = raster(kwds)
    png, text = embedded_png(kwds)
    assert png.shape == (h, w, 4)
    assert np.abs(png.astype(int) - gpu.astype(int)).max() <= 1
    # The gap is clear where neither channel has an object.
    assert (gpu[..., 3] == 0).sum() == ((OBJECTS == 0) & (SECOND == 0)).sum() * scale * scale
    assert 'style="image-rendering: pixelated"' in text


def test_supersampling_follows_the_snapped_width():
    # 512 x 512 texels at 4 pixels per texel with a one-pixel outline: the PNG is 2048 x 2048.
    big = np.zeros((512, 512), dtype=np.uint8)
    big[100:300, 50:400] = 1
    layer = {"layer_id": "big", "shape": [1, 512, 512],
             "data": {"dtype": "Uint8", "values": big.ravel().tolist()},
             "channel_settings": [{"stroked": True}],
             "model_matrix": [1 / 512, 0, 0, 0, 0, 1 / 512, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]}
    png, _ = embedded_png(request(layer, 2048, 2048))
    assert png.shape[:2] == (2048, 2048)
    # With a four-pixel outline the band is a whole texel: no supersampling.
    layer["channel_settings"] = [{"stroked": True,
                                  "stroke_width": {"size_mode": "UniformSize", "size_params": 4}}]
    png, _ = embedded_png(request(layer, 2048, 2048))
    assert png.shape[:2] == (512, 512)


@pytest.mark.skipif(shutil.which("rsvg-convert") is None,
                    reason="rsvg-convert (librsvg2-bin, scripts/install-deps) is not installed")
def test_raster_and_svg_agree_under_camera_margins_and_aspect_fit():
    layer = mask_layer(pixel_offset=[1, 0],
                       model_matrix=[0.12, 0, 0, 0, 0, 0.15, 0, 0, 0, 0, 1, 0, -0.1, 0.05, 0, 1])
    kwds = request(layer, 160, 120, margin_left=12, margin_bottom=9, margin_top=3,
                   camera_view=[1.1, 0, 0, 0, 0, 1.1, 0, 0, 0, 0, 1, 0, 0.02, -0.05, 0, 1])
    kwds["aspect_ratio_mode"] = "Contain"
    gpu = raster(kwds)
    svg = run(internal.render_py, format="Vector", **kwds)
    png = subprocess.run(["rsvg-convert", "--width", "160", "--height", "120"], input=svg[:-1],
                         check=True, capture_output=True).stdout
    drawn = np.asarray(Image.open(io.BytesIO(png)).convert("RGBA")).astype(int)
    covered_gpu = gpu[..., 3] >= 128
    covered_svg = drawn[..., 3] >= 128
    assert covered_gpu.sum() > 3000
    assert np.logical_xor(covered_gpu, covered_svg).sum() <= 0.05 * covered_gpu.sum()
    # Colours agree away from the outline bands' edges, where the two rasterisers round apart.
    both = covered_gpu & covered_svg
    close = (np.abs(gpu.astype(int) - drawn).max(-1) <= 12) & both
    assert close.sum() >= 0.85 * both.sum()
    # Each object's fill really is there, in its palette colour at 0.8 over nothing.
    for colour in ([230, 20, 20], [20, 160, 60], [40, 40, 220]):
        assert (np.abs(gpu[..., :3].astype(int) - colour).max(-1) <= 1).sum() > 100


def test_pick_answers_the_texel_and_each_channel():
    # One texel is 10 x 10 canvas pixels on a 60 x 50 canvas; screen y counts upward.
    layer = mask_layer(model_matrix=[1 / 6, 0, 0, 0, 0, 1 / 5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1])
    layer["channel_settings"] = [dict(CHANNELS[0], filtering_criteria=[{
        "criteria_mode": "Quantitative",
        "criteria_params": {"values": f32([1.0, 5.0, 1.0]), "max": 2.0}}]), CHANNELS[1]]

    def picked(x, y):
        answer = run(internal.pick_py, x, y, **request(layer, 60, 50))["layer_results"]
        return answer[0]["info"] if answer else None

    assert picked(5, 45) == {"x": "0", "y": "0", "channel_0": "1", "channel_1": "0"}
    assert picked(45, 45) == {"x": "4", "y": "0", "channel_0": "0", "channel_1": "0"}  # filtered
    assert picked(15, 5) == {"x": "1", "y": "4", "channel_0": "3", "channel_1": "9"}
    assert picked(25, 25) == {"x": "2", "y": "2", "channel_0": "0", "channel_1": "0"}
    assert picked(60, 50) == {"x": "5", "y": "0", "channel_0": "0", "channel_1": "0"}
    assert picked(61, 25) is None
