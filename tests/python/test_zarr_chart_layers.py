"""Bar plots and filtered histograms read from Zarr stores: picks and brushes through the entry
functions, store content the layers refuse, slow stores, and memoised loads that tell arrays
apart."""
import logging
import uuid
import xml.etree.ElementTree as ET

import numpy as np
import pytest
import zarr

import vorla._internal as internal
import vorla.zarr as host
from layer_support import f32, failure_of, render, rgba, run
from store_support import WatchedStores, render_on_one_worker


def zarr_store(root, arrays):
    """Writes each 1-D array under its name and serves the directory under a fresh store name,
    so that no memo entry of another test can answer for it."""
    name = "charts_" + uuid.uuid4().hex
    path = root / name
    for key, values in arrays.items():
        values = np.asarray(values)
        chunks = (max(1, min(len(values), 64)),)
        if values.dtype == object:  # variable-length UTF-8 texts
            array = zarr.create_array(str(path), name=key, shape=values.shape, dtype=str,
                                      chunks=chunks)
            array[:] = values
        else:
            zarr.create_array(str(path), name=key, data=values, chunks=chunks)
    host.register_directory_store(name, path)
    return name


def chart(layers, **view):
    return {"width": 240, "height": 100, "aspect_ratio_mode": "Ignore", "margin_left": 20,
            "margin_right": 20, **view, "plot_type": "LayeredPlot",
            "plot_params": {"layers": [{"layer_type": t, "layer_params": p} for t, p in layers]}}


def on_one_worker(store_root, requests):
    """The calls' SVG on a single worker thread, each meeting the memo entries of those before."""
    cpu = {"format": "Vector", "render_backend": "Cpu", "compute_backend": "Cpu"}
    return render_on_one_worker(store_root, [{**r, **cpu} for r in requests])


# ---- bar plot -----------------------------------------------------------------------------------

def bars(store, **params):
    return {"layer_id": "bp", "store_name": store, "identifier_key": "names",
            "quantity_key": "counts", **params}


def bar_arrays(**extra):
    return {"names": np.array(["a", "b", "c", "d"], dtype=object),
            "counts": np.array([16_777_217, -3, 5, 0], np.int64), **extra}


def test_bar_pick_answers_under_the_inner_id(tmp_path, caplog):
    store = zarr_store(tmp_path, bar_arrays())
    # Columns of 50 px from x = 20: 30 is in the first.
    with caplog.at_level(logging.INFO, logger="vorla_core.bindings.python"):
        picked = run(internal.pick_py, 30.0, 50.0, **chart([("ZarrBarPlotLayer", bars(store))]))
    assert picked["layer_results"] == [{"layer_id": "bp_bar_plot_sublayer", "info": {
        "index": "0", "identifier": "a", "quantity": "16777216"}}]
    assert "bar_idx is 0." in [r.getMessage() for r in caplog.records]
    # -3 stays -3 on its way through 32-bit floats.
    picked = run(internal.pick_py, 80.0, 50.0, **chart([("ZarrBarPlotLayer", bars(store))]))
    assert picked["layer_results"][0]["info"]["quantity"] == "-3"


def test_bar_pick_answers_identifiers_that_are_not_utf8_as_text(tmp_path):
    # The first identifier's one byte replaced by one that starts no UTF-8 sequence, in a chunk
    # stored without compression.
    store = zarr_store(tmp_path, {"counts": np.array([4, 5], np.int64)})
    names = zarr.create_array(str(tmp_path / store), name="names", shape=(2,), dtype=str,
                              chunks=(2,), compressors=None)
    names[:] = np.array(["a", "b"], dtype=object)
    chunk = tmp_path / store / "names" / "c" / "0"
    chunk.write_bytes(chunk.read_bytes().replace(b"\x01\x00\x00\x00a", b"\x01\x00\x00\x00\xd5"))
    picked = run(internal.pick_py, 30.0, 50.0, **chart([("ZarrBarPlotLayer", bars(store))]))
    assert picked["layer_results"] == [{"layer_id": "bp_bar_plot_sublayer", "info": {
        "index": "0", "identifier": "\ufffd", "quantity": "4"}}]


def test_horizontal_bar_pick_leaves_the_other_layers_answering(tmp_path):
    store = zarr_store(tmp_path, bar_arrays())
    dots = {"layer_id": "dots", "position_x": f32([0.05]), "position_y": f32([0.5]),
            "point_radius": {"size_mode": "UniformSize", "size_params": 10}}
    layers = [("ZarrBarPlotLayer", bars(store, orientation="Horizontal")), ("PointLayer", dots)]
    picked = run(internal.pick_py, 30.0, 50.0, **chart(layers))
    assert [r["layer_id"] for r in picked["layer_results"]] == ["dots"]


@pytest.mark.parametrize("arrays, params, message", [
    ({"counts": np.array([1, 2, 3], np.int64)}, {},
     "quantity has length 3 but identifier has length 4"),
    ({"counts": np.array([1, 2, 3, 4], np.int32)}, {},
     "Zarrs error during ZarrBarLayer prepare: "),
    ({"counts": np.array([1, 2, 3, 4], np.float64)}, {},
     "Zarrs error during ZarrBarLayer prepare: "),
    ({"names": np.array([1, 2, 3, 4], np.int64)}, {},
     "Zarrs error during ZarrBarLayer prepare: "),
    ({}, {"quantity_key": "missing"}, "missing"),
])
def test_store_content_the_bar_plot_refuses(tmp_path, arrays, params, message):
    store = zarr_store(tmp_path, bar_arrays(**arrays))
    assert message in failure_of(internal.render_py, **chart([("ZarrBarPlotLayer",
                                                              bars(store, **params))]))


@pytest.mark.parametrize("stored", [b"b\xd5Q", b"b\xe2\x82", b"\xf0\x9f\x98"])
def test_store_names_that_are_not_utf8_read_alike_in_svg_and_pick(tmp_path, stored):
    # A byte that starts nothing, a sequence cut short, a character cut short: each maximal
    # ill-formed run is one U+FFFD in the SVG and in the pick's answer alike, as Python decodes it.
    store = zarr_store(tmp_path, bar_arrays(names=np.array(["unused"], dtype=object)))
    # Uncompressed, so that one name's bytes can be replaced by bytes no UTF-8 text holds.
    names = zarr.create_array(str(tmp_path / store), name="names", shape=(4,), dtype=str,
                              chunks=(4,), compressors=None, overwrite=True)
    names[:] = np.array(["a", "bQR", "c", "d"], dtype=object)
    chunk = tmp_path / store / "names" / "c" / "0"
    chunk.write_bytes(chunk.read_bytes().replace(b"bQR", stored))
    expected = stored.decode("utf-8", "replace")
    document = render(**chart([("ZarrBarPlotLayer", bars(store))], format="Vector"))
    texts = [t.text for t in ET.fromstring(document[:-1]).iter("{http://www.w3.org/2000/svg}text")]
    assert expected in texts and "a" in texts, texts
    # The second of four 50 px columns from x = 20.
    picked = run(internal.pick_py, 95.0, 50.0, **chart([("ZarrBarPlotLayer", bars(store))]))
    assert picked["layer_results"][0]["info"]["identifier"] == expected


def test_bar_plot_positional_parameters(tmp_path):
    store = zarr_store(tmp_path, bar_arrays())
    positional = ["bp", None, "Vertical", store, "names", "counts", None]
    named = chart([("ZarrBarPlotLayer", bars(store))], format="Vector")
    assert render(**chart([("ZarrBarPlotLayer", positional)], format="Vector")) == render(**named)
    message = failure_of(internal.render_py, **chart([("ZarrBarPlotLayer", positional + [None])]))
    assert "invalid length 8, expected fewer elements in array" in message


def test_held_bar_arrays_give_up_quietly(tmp_path, monkeypatch):
    store = zarr_store(tmp_path, bar_arrays())
    WatchedStores(monkeypatch).hold_chunks(of="counts")
    held = render(cache_enabled=False, timeout=200, **chart([("ZarrBarPlotLayer", bars(store))]))
    assert held[-1] == 1 and not np.frombuffer(held[:-1], np.uint8).any()


def test_new_identifier_key_under_the_same_id_gives_new_names(tmp_path):
    store = zarr_store(tmp_path, bar_arrays(other=np.array(["w", "x", "y", "z"], dtype=object)))
    first, second, fresh = on_one_worker(tmp_path / store, [
        chart([("ZarrBarPlotLayer", bars(store))]),
        chart([("ZarrBarPlotLayer", bars(store, identifier_key="other"))]),
        chart([("ZarrBarPlotLayer", bars(store, identifier_key="other"))], cache_enabled=False),
    ])
    assert ">a<" in first["svg"] and ">w<" not in first["svg"]
    assert second["svg"] == fresh["svg"] and ">w<" in second["svg"]
    # The heights came from the memo: only the new names were read.
    assert second["fetched"] and all(key.startswith("other") for key in second["fetched"])


# ---- histogram ----------------------------------------------------------------------------------

def histogram(store, **params):
    return {"layer_id": "zh", "store_name": store, "data_key": "values", "num_bins": 10, **params}


def brush_of(mode, *xs):
    return {"screen_vertices": [{"x": x, "y": 10.0} for x in xs], "brush_mode": mode,
            "brush_units_mode_x": "Pixels", "brush_units_mode_y": "Pixels"}


def selected(key="sel", codes=(1,)):
    return [{"criteria_mode": "Categorical",
             "criteria_params": {"codes_key": key, "included_codes": list(codes)}}]


def histogram_arrays(n=200):
    values = np.linspace(0.0, 10.0, n, dtype=np.float32)
    return {"values": values, "sel": (np.arange(n) % 2).astype(np.int64),
            "sel2": (np.arange(n) % 3 == 0).astype(np.int64),
            "keep": (values < 5).astype(np.int64)}


def test_selection_draws_in_front_of_the_whole(tmp_path):
    store = zarr_store(tmp_path, histogram_arrays())
    # The camera shows values 0..10 and counts 0..25 across the 200 x 100 plot area.
    view = {"camera_view": [0.1, 0, 0, 0, 0, 0.04, 0, 0, 0, 0, 1, 0, -0.9, -0.96, 0, 1]}
    layer = histogram(store, selection_criteria=selected(), fill_color=[200, 0, 0])
    image = rgba(render(**chart([("ZarrHistogramLayer", layer)], **view)), 240, 100)
    # 20 values per bin, 10 of them selected: grey above half a bin's height, red below.
    for column in range(30, 220, 20):
        assert tuple(image[100 - 60, column]) == (200, 200, 200, 255)
        assert tuple(image[100 - 20, column]) == (200, 0, 0, 255)


@pytest.mark.parametrize("mode, answer", [
    ("RangeX", {"min": "0.3", "max": "0.5"}),
    ("RangeY", None),
    ("Rect", None),
])
def test_range_brush_answers_the_brushed_values(tmp_path, mode, answer):
    store = zarr_store(tmp_path, histogram_arrays())
    # The value scale maps 0..1 onto the plot area's x from 20 to 220.
    brush = brush_of(mode, 120.0, 80.0, float("nan"))
    result = run(internal.brush_py, brush, **chart([("ZarrHistogramLayer", histogram(store))]))
    expected = [] if answer is None else [{"layer_id": "zh", "info": answer, "element_info": {}}]
    assert result["layer_results"] == expected


def test_brush_inverts_over_the_layers_own_plot_area(tmp_path):
    store = zarr_store(tmp_path, histogram_arrays())
    layer = histogram(store, bounds={"margin_left": 40, "margin_right": 0})
    brush = brush_of("RangeX", 40.0, 140.0)
    result = run(internal.brush_py, brush, **chart([("ZarrHistogramLayer", layer)]))
    assert result["layer_results"][0]["info"] == {"min": "0", "max": "0.5"}


@pytest.mark.parametrize("orientation, x, y", [("Vertical", (0.0, 20.0), (0.0, 10.0)),
                                               ("Horizontal", (0.0, 20.0), (0.0, 10.0))])
def test_extent_is_the_value_range_and_the_highest_count(tmp_path, orientation, x, y):
    store = zarr_store(tmp_path, histogram_arrays())
    result = run(internal.extent_py, **chart([("ZarrHistogramLayer",
                                               histogram(store, orientation=orientation))]))
    values, counts = (0.0, 10.0), (0.0, 20.0)
    want = (values, counts) if orientation == "Vertical" else (counts, values)
    assert result["layer_results"] == [{"layer_id": "zh", "x": want[0], "y": want[1], "z": None}]


def test_nothing_passing_the_filter_draws_no_bars_and_keeps_its_extent(tmp_path):
    store = zarr_store(tmp_path, histogram_arrays())
    layer = histogram(store, filtering_criteria=selected("sel", codes=[7]))
    svg = render(format="Vector", **chart([("ZarrHistogramLayer", layer)]))
    assert svg[-1] == 0 and b"<rect fill" not in svg and b"NaN" not in svg
    extent = run(internal.extent_py, **chart([("ZarrHistogramLayer", layer)]))
    inf = float("inf")
    assert extent["layer_results"][0]["x"] == (inf, -inf)


@pytest.mark.parametrize("backend", ["Cpu", "Gpu"])
def test_nan_values_are_no_values_on_either_path(tmp_path, backend):
    # NaN first, among the values and last: the histogram, its range and its selection are those
    # of the values without them.
    values = np.linspace(0.0, 10.0, 200, dtype=np.float32)
    gaps = values.copy()
    gaps[[0, 77, 199]] = np.nan
    keep = ~np.isnan(gaps)
    sel = (np.arange(200) % 2).astype(np.int64)
    store = zarr_store(tmp_path, {"gaps": gaps, "gaps_sel": sel, "clean": gaps[keep],
                                  "clean_sel": sel[keep]})

    def drawn(key):
        layer = histogram(store, data_key=key, selection_criteria=selected(f"{key}_sel"))
        kwds = chart([("ZarrHistogramLayer", layer)], render_backend=backend,
                     compute_backend=backend, cache_enabled=False)
        extent = run(internal.extent_py, **kwds)["layer_results"][0]
        return render(format="Vector", **kwds), extent

    (svg, extent), clean = drawn("gaps"), drawn("clean")
    assert extent["x"] == (values[1], values[198])
    assert b"<rect fill" in svg and (svg, extent) == clean


def test_held_foreground_draws_the_background_and_logs_its_stage(tmp_path, monkeypatch, caplog):
    store = zarr_store(tmp_path, histogram_arrays())
    WatchedStores(monkeypatch).hold_chunks(of="sel")
    layer = histogram(store, selection_criteria=selected(), fill_color=[200, 0, 0])
    with caplog.at_level(logging.INFO, logger="vorla_core.bindings.python"):
        out = render(format="Vector", cache_enabled=False, timeout=300,
                     **chart([("ZarrHistogramLayer", layer)]))
    assert out[-1] == 1
    svg = out[:-1].decode()
    assert svg.count('<rect fill="rgb(200, 200, 200)"') == 10 and "rgb(200, 0, 0)" not in svg
    logged = [r.getMessage() for r in caplog.records if r.name == "vorla_core.bindings.python"]
    assert len(logged) == 1 and "(foreground histogram)" in logged[0], logged


def test_held_background_draws_nothing(tmp_path, monkeypatch):
    store = zarr_store(tmp_path, histogram_arrays())
    WatchedStores(monkeypatch).hold_chunks(of="values")
    out = render(cache_enabled=False, timeout=200, **chart([("ZarrHistogramLayer",
                                                             histogram(store))]))
    assert out[-1] == 1 and not np.frombuffer(out[:-1], np.uint8).any()
    brushed = run(internal.brush_py, brush_of("RangeX", 50.0),
                  cache_enabled=False, timeout=200, **chart([("ZarrHistogramLayer",
                                                              histogram(store))]))
    assert brushed["layer_results"] == []


def test_changing_only_the_selection_reads_only_its_array(tmp_path):
    store = zarr_store(tmp_path, histogram_arrays())
    first, second, fresh = on_one_worker(tmp_path / store, [
        chart([("ZarrHistogramLayer", histogram(store, selection_criteria=selected("sel")))]),
        chart([("ZarrHistogramLayer", histogram(store, selection_criteria=selected("sel2")))]),
        chart([("ZarrHistogramLayer", histogram(store, selection_criteria=selected("sel2")))],
              cache_enabled=False),
    ])
    assert first["last"] == second["last"] == 0
    assert second["fetched"] and all(key.startswith("sel2") for key in second["fetched"])
    assert second["svg"] == fresh["svg"] != first["svg"]


@pytest.mark.parametrize("num_bins, message", [(0, "num_bins is 0"),
                                               (8193, 'ZarrHistogramLayer "zh": num_bins is 8193, '
                                                      "more than 8192")])
def test_bin_count_is_checked(tmp_path, num_bins, message):
    store = zarr_store(tmp_path, histogram_arrays())
    assert message in failure_of(internal.render_py, **chart([("ZarrHistogramLayer",
                                                              histogram(store, num_bins=num_bins))]))


def test_histogram_positional_parameters(tmp_path):
    store = zarr_store(tmp_path, histogram_arrays())
    positional = ["zh", None, "Vertical", store, "values", 10, True, None, selected(), [], None]
    named = chart([("ZarrHistogramLayer", histogram(store, selection_criteria=selected()))],
                  format="Vector")
    assert render(**chart([("ZarrHistogramLayer", positional)], format="Vector")) == render(**named)
    message = failure_of(internal.render_py, **chart([("ZarrHistogramLayer", positional + [None])]))
    assert "invalid length 12, expected fewer elements in array" in message
