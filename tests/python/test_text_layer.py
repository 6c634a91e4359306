"""Labels from Python: fonts served by the host's font store through the real bridge (a directory
store, status answers, late and broken fonts), the raster drawing of glyphs on the GPU, and the
agreement of raster and SVG output."""
import asyncio
import io
import shutil
import subprocess
import sys
import types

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
    assert fake.calls == calls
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

