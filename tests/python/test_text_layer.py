"""Labels from Python: fonts served by the host's font store through the real bridge (a directory
store, status answers, late and broken fonts), the raster drawing of glyphs on the GPU, and the
agreement of raster and SVG output."""
import asyncio
import io
import shutil
import subprocess
import sys
import types
import xml.etree.ElementTree as ET

import numpy as np
import pytest

import vorla._internal as internal
import vorla.zarr as host_store

URW = "/usr/share/fonts/opentype/urw-base35"


def urw(name):
    with open(f"{URW}/{name}.otf", "rb") as f:
        return f.read()


def f32(values):
    return {"dtype": "Float32", "values": [float(v) for v in values]}


def request(*layers, **kwds):
    base = dict(width=120, height=80, aspect_ratio_mode="Ignore", plot_type="LayeredPlot",
                plot_params={"layers": [{"layer_type": "TextLayer", "layer_params": p}
                                        for p in layers]})
    base.update(kwds)
    return base


def render(**kwds):
    async def main():
        return await internal.render_py(**kwds)
    return asyncio.run(main())


def rgba(result, width, height):
    assert len(result) == width * height * 4 + 1
    return np.frombuffer(result[:-1], dtype=np.uint8).reshape(height, width, 4)


def label(texts, xs, ys, **extra):
    layer = {"layer_id": "labels", "data_unit_mode_x": "Pixels", "data_unit_mode_y": "Pixels",
             "text_vec": list(texts), "position_x": f32(xs), "position_y": f32(ys)}
    layer.update(extra)
    return layer


@pytest.fixture
def font_dir(tmp_path):
    """A font store holding Nimbus Mono PS as the family "Example" (upright, normal weight)."""
    target = tmp_path / "Example" / "Normal"
    target.mkdir(parents=True)
    shutil.copy(f"{URW}/NimbusMonoPS-Regular.otf", target / "Normal.ttf")
    host_store.register_font_directory(tmp_path)
    yield tmp_path
    host_store.unregister_store(host_store.FONT_STORE_NAME)


class FontHost(types.ModuleType):
    """A host store module answering every font with one status and one fetch answer."""

    def __init__(self, status, answer=b"", delay=0.0):
        super().__init__("vorla.zarr")
        self.status, self.answer, self.delay = status, answer, delay
        self.calls = []

    def zarr_get_status(self, store, key):
        self.calls.append(("status", store, key))
        return self.status

    async def zarr_get(self, store, key):
        self.calls.append(("get", store, key))
        await asyncio.sleep(self.delay)
        return self.answer


@pytest.mark.parametrize("family, status, answer, delay, timeout, last_byte, calls", [
    # Not ready: the default face is drawn and the result says data is missing; nothing fetched.
    ("Pending", 0, b"", 0.0, None, 1, [("status", "__fonts__", "Pending/Normal/Bold.ttf")]),
    # Absent: the default face, nothing missing.
    ("Gone", 2, b"", 0.0, None, 0, [("status", "__fonts__", "Gone/Normal/Bold.ttf")]),
    # A fetch that outlasts the call's time-out counts as not ready.
    ("Slow", 1, urw("NimbusSans-Bold"), 2.0, 1, 1,
     [("status", "__fonts__", "Slow/Normal/Bold.ttf"),
      ("get", "__fonts__", "Slow/Normal/Bold.ttf")]),
    ("Quick", 1, urw("NimbusSans-Bold"), 0.0, 5000, 0,
     [("status", "__fonts__", "Quick/Normal/Bold.ttf"),
      ("get", "__fonts__", "Quick/Normal/Bold.ttf")]),
])
def test_font_status_answers_reach_the_result(monkeypatch, family, status, answer, delay, timeout,
                                               last_byte, calls):
    fake = FontHost(status, answer, delay)
    monkeypatch.setitem(sys.modules, "vorla.zarr", fake)
    layer = label(["Ab"], [10], [20], font_family=family, font_weight="Bold")
    kwds = request(layer, format="Vector")
    if timeout is not None:
        kwds["timeout"] = timeout
    result = render(**kwds)
    assert result[-1] == last_byte
    # A time-out of 1 ms can pass before the fetch is started (the status answer alone may take
    # that long on a loaded machine); the fetch is then never made.
    assert fake.calls == calls or (timeout == 1 and fake.calls == calls[:1])
    assert b'font-family="' + family.encode() + b'"' in result


def test_bytes_that_are_not_a_font_end_the_call(monkeypatch):
    monkeypatch.setitem(sys.modules, "vorla.zarr", FontHost(1, b"certainly not a font"))
    with pytest.raises(internal.TaskFailure) as info:
        render(**request(label(["x"], [1], [1], font_family="Broken"), format="Vector"))
    assert "load font: " in str(info.value)


def test_construction_failures_reach_python():
    with pytest.raises(internal.TaskFailure) as info:
        render(**request({"text_vec": ["a", "b", "c"], "position_x": f32([1, 2, 3]),
                          "position_y": f32([1, 2])}))
    assert "position_y has length 2 but text_vec has length 3" in str(info.value)
    with pytest.raises(internal.TaskFailure) as info:
        render(**request({"text_size": -1}, format="Vector"))
    assert "text_size must be a finite number above 0 and at most 4096, got -1" in str(info.value)



# ---- Raster ------------------------------------------------------------------------------------
# Expected ink comes from the default face's published metrics (Helvetica, 1000 units per em):
# "I" advances 278 and its ink spans x 91..188, y 0..718; "H" advances 722, ink x 79..643, y 0..718.

I_ADVANCE, I_X0, I_X1, I_TOP = 0.278, 0.091, 0.188, 0.718
BASELINE_SHIFT = {"Top": 0.013, "Middle": 0.525, "Bottom": 1.0, "Alphabetic": 0.785}


def ink_box(image, threshold=128):
    """(first column, first row, last column, last row) of the pixels with alpha >= threshold."""
    rows, cols = np.nonzero(image[..., 3] >= threshold)
    assert rows.size, "no ink"
    return cols.min(), rows.min(), cols.max(), rows.max()


@pytest.mark.parametrize("align, baseline", [("Start", "Alphabetic"), ("Middle", "Top"),
                                             ("End", "Bottom"), ("Start", "Middle")])
def test_an_I_lands_on_its_known_pixels(align, baseline):
    size, ax, ay, height = 40.0, 30.0, 45.0, 100
    layer = label(["I"], [ax], [ay], text_size=size, text_align_mode=align,
                  text_baseline_mode=baseline)
    image = rgba(render(**request(layer, width=60, height=height)), 60, height)
    shift = {"Start": 0.0, "Middle": -I_ADVANCE * size / 2, "End": -I_ADVANCE * size}[align]
    base = ay + (BASELINE_SHIFT[baseline] - 0.785) * size  # plot y of the baseline, upwards
    x0, x1 = ax + shift + I_X0 * size, ax + shift + I_X1 * size
    y_top, y_bottom = height - (base + I_TOP * size), height - base  # canvas rows, downwards
    col0, row0, col1, row1 = ink_box(image)
    # Pixels whose centres lie inside the ink, within one pixel.
    assert abs(col0 - (np.ceil(x0 - 0.5))) <= 1, (col0, x0)
    assert abs(col1 - (np.floor(x1 - 0.5))) <= 1, (col1, x1)
    assert abs(row0 - (np.ceil(y_top - 0.5))) <= 1, (row0, y_top)
    assert abs(row1 - (np.floor(y_bottom - 0.5))) <= 1, (row1, y_bottom)
    # The stem is solid black in the middle.
    assert tuple(image[int((row0 + row1) / 2), int((col0 + col1) / 2)]) == (0, 0, 0, 255)


def test_rotation_turns_text_clockwise_about_its_anchor():
    layer = label(["HHHH"], [20], [100], text_size=20)
    flat = ink_box(rgba(render(**request(layer, width=120, height=120)), 120, 120))
    assert flat[2] - flat[0] > 3 * (flat[3] - flat[1])  # wider than tall
    layer["text_rotation"] = 90
    col0, row0, col1, row1 = ink_box(rgba(render(**request(layer, width=120, height=120)), 120, 120))
    assert row1 - row0 > 3 * (col1 - col0)  # now taller than wide
    # The text runs downwards from the anchor (canvas row 20) on the anchor's right.
    assert 18 <= row0 <= 22 and row1 > 20 + 0.722 * 20 * 3
    assert 19 <= col0 and col1 <= 20 + 0.718 * 20 + 2


def test_colour_filter_and_selection_per_element():
    codes = lambda v: {"dtype": "Int32", "values": v}
    layer = label(["I", "I", "I", "I"], [5, 25, 45, 65], [10, 10, 10, 10], text_size=40,
                  fill_color={"color_mode": "InstancedRgb",
                              "color_params": {"r_values": f32([255, 0, 0, 0]),
                                               "g_values": f32([0, 255, 0, 0]),
                                               "b_values": f32([0, 0, 255, 9])}},
                  filtering_criteria=[{"criteria_mode": "Categorical",
                                       "criteria_params": {"codes": codes([1, 1, 0, 1]),
                                                           "included_codes": [1]}}],
                  selection_criteria=[{"criteria_mode": "Categorical",
                                       "criteria_params": {"codes": codes([1, 1, 1, 0]),
                                                           "included_codes": [1]}}])

    def stems(layer):
        image = rgba(render(**request(layer, width=90, height=60)), 90, 60)
        # The middle of each I's stem: 4.6 px to the right of its anchor, 14 px above it.
        return [tuple(image[60 - 24, int(x + 5.5)]) for x in (5, 25, 45, 65)]

    assert stems(layer) == [(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 0, 0), (200, 200, 200, 255)]
    layer["background_fill_color"] = [10, 20, 30]
    assert stems(layer)[3] == (10, 20, 30, 255)
    layer["enable_background_fill_color"] = False
    assert stems(layer)[3] == (0, 0, 9, 255)


@pytest.mark.parametrize("units, position, camera, anchor", [
    # Normalized (0.5, 0.5): the plot area's centre; pixels count from its lower-left corner.
    ("Normalized", (0.5, 0.5), None, (60, 40)),
    ("Pixels", (10, 15), None, (10, 15)),
    # Data units follow the camera (a zoom of 2 about the origin), the glyphs keep their size.
    ("Data", (0.625, 0.625), [2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1], (90, 60)),
])
def test_anchor_units(units, position, camera, anchor):
    layer = label(["I"], [position[0]], [position[1]], text_size=20, data_unit_mode_x=units,
                  data_unit_mode_y=units)
    kwds = request(layer)
    if camera:
        kwds["camera_view"] = camera
    col0, row0, col1, row1 = ink_box(rgba(render(**kwds), 120, 80))
    assert abs(col0 - (anchor[0] + I_X0 * 20)) <= 1.5
    assert abs((row1 + 1) - (80 - anchor[1])) <= 1.5  # the I stands on its anchor
    assert abs((row1 - row0 + 1) - I_TOP * 20) <= 1.5  # 20 px text, whatever the zoom


def test_bounds_move_and_clip_the_plot_area():
    layer = label(["HHHHHH"], [-10], [10], text_size=20,
                  bounds={"margin_left": 30, "margin_bottom": 20, "margin_top": 0,
                          "margin_right": 0})
    image = rgba(render(**request(layer)), 120, 80)
    col0, row0, col1, row1 = ink_box(image, threshold=1)
    assert col0 >= 30  # clipped at the plot area's left edge
    assert row1 == 80 - 20 - 10 - 1  # stands on plot y 10, 20 px above the canvas bottom


def test_fetched_face_is_drawn(font_dir):
    def width(**extra):
        layer = label(["iiii"], [10], [20], text_size=20, **extra)
        result = render(**request(layer))
        assert result[-1] == 0
        col0, _, col1, _ = ink_box(rgba(result, 120, 80), threshold=1)
        return col1 - col0
    # Nimbus Mono's i advances 600 units, the default face's 222.
    assert width(font_family="Example") > 2 * width()
    assert width(font_family="Example") == width(font_family="Courier")
    # A family the directory lacks is absent: the default face, nothing missing.
    assert width(font_family="Missing") == width()


@pytest.mark.parametrize("face", [{"font_weight": "Bold"}, {"font_style": "Italic"},
                                  {"font_weight": "Bold", "font_style": "Oblique"}])
def test_without_a_family_the_raster_draws_the_face_the_svg_names(face):
    def raster(**extra):
        return render(**request(label(["Label"], [10], [30], text_size=24, **extra)))
    # The SVG names the default family for a layer without one.
    svg = render(format="Vector", **request(label(["Label"], [10], [30], text_size=24, **face)))
    assert b'font-family="Helvetica"' in svg
    assert raster(**face) == raster(font_family="Helvetica", **face)
    assert raster(**face) != raster()


def test_a_tab_is_as_wide_as_a_space():
    def raster(text):
        return render(**request(label([text], [10], [30], text_size=20)))
    assert raster("ab\tcd") == raster("ab cd")
    assert raster("ab\tcd") != raster("abcd")


def test_empty_and_blank_layers_draw_nothing():
    for texts in ([], [""], ["   "]):
        layer = label(texts, [1] * len(texts), [1] * len(texts))
        image = rgba(render(**request(layer)), 120, 80)
        assert not image[..., 3].any()


@pytest.mark.skipif(shutil.which("rsvg-convert") is None,
                    reason="rsvg-convert (librsvg2-bin, scripts/install-deps) is not installed")
@pytest.mark.parametrize("extra", [
    {},
    {"font_family": "Times", "font_weight": "Bold", "text_align_mode": "Middle"},
    {"font_family": "Courier", "font_style": "Italic", "text_align_mode": "End"},
    {"text_rotation": 90},
    {"text_rotation": -30, "text_align_mode": "Middle"},
    {"text_baseline_mode": "Top"},
    {"text_baseline_mode": "Bottom"},
    {"text_baseline_mode": "Middle", "text_align_mode": "Middle"},
    # The default family's other faces, and tabs (shown as spaces by SVG viewers).
    {"font_weight": "Bold", "text_align_mode": "End"},
    {"font_style": "Italic", "font_weight": "Bold", "text_align_mode": "Middle"},
    {"text_vec": ["ab\tcd", "H\tx", "w\tave"], "text_align_mode": "End"},
])
def test_raster_and_svg_agree(extra):
    from PIL import Image

    texts = extra.get("text_vec", ["Label", "Hx 42", "wave"])
    layer = label(texts, [40, 100, 160], [100, 60, 20], text_size=18, **extra)
    kwds = request(layer, width=220, height=130, margin_left=7, margin_top=4)
    raster = rgba(render(**kwds), 220, 130)
    svg = render(format="Vector", **kwds)
    png = subprocess.run(["rsvg-convert", "--width", "220", "--height", "130"], input=svg[:-1],
                         check=True, capture_output=True).stdout
    drawn = np.asarray(Image.open(io.BytesIO(png)).convert("RGBA"))
    # Each text alone: its ink boxes in the two outputs agree within a few pixels.
    for k in range(len(texts)):
        one = dict(layer, text_vec=[texts[k]], position_x=f32([layer["position_x"]["values"][k]]),
                   position_y=f32([layer["position_y"]["values"][k]]))
        kw = request(one, width=220, height=130, margin_left=7, margin_top=4)
        r = ink_box(rgba(render(**kw), 220, 130))
        s_png = subprocess.run(["rsvg-convert", "--width", "220", "--height", "130"],
                               input=render(format="Vector", **kw)[:-1], check=True,
                               capture_output=True).stdout
        s = ink_box(np.asarray(Image.open(io.BytesIO(s_png)).convert("RGBA")))
        # librsvg 2.54 ignores dominant-baseline (it sets every mode on the alphabetic baseline),
        # so rows are compared for that mode only; the others are placed by the known-pixel test.
        compared = (0, 1, 2, 3) if extra.get("text_baseline_mode", "Alphabetic") == "Alphabetic" \
            else (0, 2)
        assert max(abs(r[i] - s[i]) for i in compared) <= 3, (texts[k], r, s)
    assert abs(int((raster[..., 3] >= 128).sum()) - int((drawn[..., 3] >= 128).sum())) \
        <= 0.15 * (drawn[..., 3] >= 128).sum()


# ---- characters an XML document cannot hold ------------------------------------------------------

SVG_NS = "{http://www.w3.org/2000/svg}"


@pytest.mark.parametrize("text, shown", [
    ("a\x00b", "a\ufffdb"),
    ("\x1b[0m\x7f", "\ufffd[0m\x7f"),
    ("x\ufffey\uffff", "x\ufffdy\ufffd"),
    ("tab\tand\u00e9", "tab\tand\u00e9"),  # allowed characters stay
    ("lone\ud800 and \udfff", "lone\ufffd and \ufffd"),  # surrogates a Python str may hold
])
def test_characters_xml_cannot_hold_show_as_the_replacement_character(text, shown):
    layer = label([text], [10], [40], layer_id="id\x07")
    document = render(**request(layer, format="Vector"))
    root = ET.fromstring(document[:-1])
    (drawn,) = root.iter(SVG_NS + "text")
    assert drawn.text == shown
    assert [c.get("id") for c in root.iter(SVG_NS + "clipPath")] == ["id\ufffd_clip_path"]
    # The raster draws the string the document shows.
    shown_layer = label([shown], [10], [40], layer_id="id\ufffd")
    assert render(**request(layer)) == render(**request(shown_layer))
