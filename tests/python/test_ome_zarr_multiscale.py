"""Multiscale OME-Zarr image layers seen from Python: a three-level pyramid written by the ome-zarr
package, served through vorla.zarr, drawn and picked at the level the view needs, with coarser
levels standing in where finer tiles did not load in time."""
import asyncio
import json
import re

import numpy as np
import pytest
import zarr
from ome_zarr.format import FormatV05
from ome_zarr.scale import Methods
from ome_zarr.writer import write_image, write_labels

import vorla._internal as internal
import vorla.zarr as host
from layer_support import failure_of, request, run
from store_support import WatchedStores

# Level 0 is 56 columns by 40 rows of 1 um pixels in chunks of 16: tiles of 16 columns (the last
# one 8) and rows counted from the bottom ([24, 40), [8, 24), [0, 8)). Level 1 is 28 x 20 at 2 um,
# level 2 is 14 x 10 at 4 um (one tile). Every value encodes where it came from in level 0:
# c * 10000 + y * 100 + x.
SHAPE = (2, 40, 56)
STORE = "pyramid"


def write_pyramid(path, offset=0):
    values = np.fromfunction(lambda c, y, x: c * 10000 + y * 100 + x + offset, SHAPE).astype("uint16")
    group = zarr.open_group(str(path), mode="w", zarr_format=3)
    write_image(values, group, axes="cyx", fmt=FormatV05(), scale_factors=(2, 4), method=Methods.NEAREST,
                axes_units={"y": "micrometer", "x": "micrometer"}, storage_options=dict(chunks=(1, 16, 16)))
    # Two labelled cells; the writer leaves out the chunks that hold only background.
    labels = np.zeros(SHAPE[1:], dtype="uint32")
    labels[2:6, 3:9] = 5
    labels[30:38, 40:50] = 9
    write_labels(labels, group, name="cells", axes="yx", fmt=FormatV05(), scaler=None, scale_factors=(2, 4),
                 method=Methods.NEAREST, axes_units={"y": "micrometer", "x": "micrometer"},
                 storage_options=dict(chunks=(16, 16)))
    return [zarr.open_array(str(path / p))[...] for p in ("s0", "s1", "s2")]


@pytest.fixture(scope="module")
def pyramid(tmp_path_factory):
    path = tmp_path_factory.mktemp("multiscale") / "image.zarr"
    levels = write_pyramid(path)
    host.register_directory_store(STORE, path)
    yield levels
    host.unregister_store(STORE)


@pytest.fixture
def watched(monkeypatch):
    return WatchedStores(monkeypatch)


def camera(x0, x1, y0, y1):
    """A camera under which the plot area shows data x from x0 to x1 and y from y0 to y1."""
    sx, sy = 1 / (x1 - x0), 1 / (y1 - y0)
    return [sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, 1, 0, -1 - sx * (2 * x0 - 1), -1 - sy * (2 * y0 - 1), 0, 1]


UM = 1e-6
WHOLE = camera(0, 56 * UM, 0, 40 * UM)


def layer(**extra):
    return {"layer_id": "img", "store_name": STORE, "channel_settings": [{"c_index": 0, "window": [0, 1], "color": [1, 0, 0]}],
            **extra}


def view(width, height, layer_params, **kwds):
    # Without the memo unless a test asks for it: what a call reads must not depend on which
    # earlier test ran on the same worker thread.
    kwds = {"camera_view": WHOLE, "cache_enabled": False, **kwds}
    return request("OmeZarrBitmapMultiscaleLayer", layer_params, width=width, height=height,
                   aspect_ratio_mode="Ignore", **kwds)


def chunk_keys(watched):
    return [k for k in watched.keys(STORE) if "/c/" in k]


def picked(x, y, **kwds):
    results = run(internal.pick_py, x, y, **kwds)["layer_results"]
    return results[0] if results else None


# (canvas size, chosen level) for the whole image: screen pixels of 1.4, 2.5 (2.55 high) and 4.7 um.
# Ratios of exactly 1 are left out: the view's range is held in 32-bit floats.
@pytest.mark.parametrize("size, level", [((40, 30), 0), ((22, 16), 1), ((12, 9), 2)])
def test_level_chosen_for_the_view_and_coarser_levels_read_with_it(pyramid, watched, size, level):
    run(internal.render_py, **view(*size, layer()))
    keys = chunk_keys(watched)
    assert {int(k[1]) for k in keys} == set(range(level, 3))
    # Every level's metadata is read, and the group's.
    assert {"zarr.json", "s0/zarr.json", "s1/zarr.json", "s2/zarr.json"} <= set(watched.keys(STORE))
    # Channel 0 only, every chunk of the chosen level (the view shows the whole image).
    rows, columns = -(-SHAPE[1] // 2 ** level // 16), -(-SHAPE[2] // 2 ** level // 16)
    assert {k for k in keys if k.startswith(f"s{level}/")} == {
        f"s{level}/c/0/{r}/{c}" for r in range(rows) for c in range(columns)}


def test_tiles_are_built_rows_from_the_bottom_and_read_only_what_the_view_shows(pyramid, watched):
    # The view shows the right half of level 0's two lower tile rows: level 0 rows [8, 40), columns
    # [28, 56), which touch tile columns 1 to 3 and tile rows 0 and 1.
    kwds = view(28, 32, layer(), camera_view=camera(28 * UM, 56 * UM, 0, 32 * UM))
    run(internal.render_py, **kwds)
    level0 = {k for k in chunk_keys(watched) if k.startswith("s0/")}
    # Tile rows count from the bottom while chunk rows count from the top: tile row 0 (array rows
    # [24, 40)) reads chunk rows 1 and 2, tile row 1 ([8, 24)) chunk rows 0 and 1.
    assert level0 == {f"s0/c/0/{r}/{c}" for r in range(3) for c in (1, 2, 3)}
    # Tile ids name the level, the row from the bottom and the column.
    cases = [
        # screen point (y up from the bottom edge), tile id, array x, array y
        ((0.5, 0.5), "img_level0_tile_0_1", 28, 39),
        ((27.5, 15.5), "img_level0_tile_0_3", 55, 24),
        ((10.5, 16.5), "img_level0_tile_1_2", 38, 23),
        ((10.5, 31.5), "img_level0_tile_1_2", 38, 8),
    ]
    for (x, y), tile, ax, ay in cases:
        answer = picked(x, y, **kwds)
        assert answer["layer_id"] == tile
        assert (answer["info"]["array_x"], answer["info"]["array_y"]) == (str(ax), str(ay))
        assert answer["info"]["channel_0"] == str(pyramid[0][0, ay, ax])


def test_pick_answers_the_finest_level_with_its_own_pixels(pyramid):
    # Screen pixels a little over 2 um: level 1 is the finest level drawn.
    kwds = view(28, 20, layer(), camera_view=camera(0, 56.5 * UM, 0, 40.4 * UM))
    for (x, y), tile, ax, ay in [((0.5, 19.5), "img_level1_tile_1_0", 0, 0),
                                 ((27.5, 0.5), "img_level1_tile_0_1", 27, 19),
                                 ((16.5, 16.5), "img_level1_tile_1_1", 16, 3)]:
        answer = picked(x, y, **kwds)
        assert answer["layer_id"] == tile
        info = answer["info"]
        assert (info["array_x"], info["array_y"]) == (str(ax), str(ay))
        assert info["channel_0"] == str(pyramid[1][0, ay, ax])
    # Outside the image nothing answers.
    assert picked(10, 10, **view(28, 20, layer(), camera_view=camera(100 * UM, 200 * UM, 0, 40 * UM))) is None


def svg_images(kwds):
    result = run(internal.render_py, **dict(kwds, format="Vector", svg_include_document=False))
    return result[-1], len(re.findall(r"<image ", result[:-1].decode()))


# Alpha of a pixel drawn once and twice at opacity 0.5, in 8 bits.
ONCE, TWICE = 0.5 * 255, 0.75 * 255


def alpha(kwds):
    result = run(internal.render_py, **kwds)
    return result[-1], np.frombuffer(result[:-1], np.uint8).reshape(40, 56, 4)[..., 3].astype(float)


def test_coarse_tiles_covered_by_finished_finer_tiles_are_not_drawn(pyramid):
    # With opacity 0.5 a pixel drawn once has alpha 128 and one drawn over a coarser tile 191.
    kwds = view(56, 40, layer(opacity=0.5))
    flag, images = svg_images(kwds)
    assert (flag, images) == (0, 12)  # level 0's tiles only
    flag, a = alpha(kwds)
    assert flag == 0 and (abs(a - ONCE) <= 1).all()


def test_coarse_tiles_stand_in_while_a_finer_tile_is_held(pyramid, watched):
    watched.hold(STORE, "s0/c/0/1/1")  # level 0 array rows [16, 32), columns [16, 32)
    kwds = view(56, 40, layer(opacity=0.5), timeout=300)
    # Tile rows 0 ([24, 40)) and 1 ([8, 24)) of column 1 read the held chunk and give up. Only
    # level 1's tile under them stands in, clipped to their place; level 2 stays hidden by level 1.
    flag, images = svg_images(kwds)
    assert (flag, images) == (1, 11)
    # Every pixel is painted once, by level 0 or by level 1 where level 0 gave up.
    flag, a = alpha(kwds)
    assert flag == 1
    assert (abs(a - ONCE) <= 1).all()
    # The held tile's place answers from level 1.
    answer = picked(20.5, 19.5, **kwds)
    assert answer["layer_id"] == "img_level1_tile_0_0"
    assert answer["info"]["channel_0"] == str(pyramid[1][0, 10, 10])
    watched.release()
    assert svg_images(kwds) == (0, 12)


def test_a_held_metadata_document_gives_up_and_draws_nothing(pyramid, watched):
    watched.hold(STORE, "s1/zarr.json")
    flag, images = svg_images(view(56, 40, layer(), timeout=100))
    assert (flag, images) == (1, 0)
    assert picked(10.5, 10.5, **view(56, 40, layer(), timeout=100)) is None


def test_two_channels_and_parameters_in_positional_form(pyramid):
    channels = [[0, [0, 1], [1, 0, 0]], [1, [0, 1], [0, 1, 0]]]
    kwds = request("OmeZarrBitmapMultiscaleLayer", ["img", None, STORE, None, None, None, None, channels],
                   width=56, height=40, aspect_ratio_mode="Ignore", camera_view=WHOLE, cache_enabled=False)
    info = picked(30.5, 34.5, **kwds)["info"]
    assert info["channel_0"] == str(pyramid[0][0, 5, 30]) and info["channel_1"] == str(pyramid[0][1, 5, 30])
    result = run(internal.render_py, **kwds)
    pixels = np.frombuffer(result[:-1], np.uint8).reshape(40, 56, 4)
    assert (pixels[1:, 1:, :2] == 255).all()  # both channels at full intensity past pixel (0, 0)


@pytest.mark.parametrize("params, message", [
    (layer(group_path="absent"), "Failed to open zarr group for OME-Zarr metadata"),
    (layer(multiscale_index=1), "index out of bounds: the len is 1 but the index is 1"),
    (["img", None, STORE, None, None, None, None, [], 1.0, 5], "invalid length 10, expected fewer elements in array"),
    (3, "invalid type: integer `3`, expected struct OmeZarrBitmapMultiscaleLayerParams"),
    (layer(channel_settings=[]), "channel_settings must contain at least one channel"),
])
def test_failures_end_the_call(pyramid, params, message):
    assert message in failure_of(internal.render_py, **view(56, 40, params))


def test_a_level_declaring_a_million_columns_ends_the_call_before_any_chunk(tmp_path, watched):
    """A pyramid whose coarsest level declares far more columns than it was written with: a view of
    the whole declared width needs 62,500 tiles of that level, each a store read, and is refused
    before the first one instead of fetching absent chunks for half a minute."""
    path = tmp_path / "image.zarr"
    write_pyramid(path)
    meta = json.loads((path / "s2" / "zarr.json").read_text())
    meta["shape"][2] = 1_000_000
    (path / "s2" / "zarr.json").write_text(json.dumps(meta))
    host.register_directory_store("damaged", path)
    try:
        params = layer(store_name="damaged")
        for fmt in ["Raster", "Vector"]:
            kwds = view(56, 40, params, format=fmt, camera_view=camera(0, 4.0, 0, 40 * UM))
            assert "Too many visible tiles: 62500 (at most 16641)" in failure_of(internal.render_py, **kwds)
        assert [k for k in watched.keys("damaged") if "/c/" in k] == []
    finally:
        host.unregister_store("damaged")


MEMO_SCRIPT = """
import json, sys
import vorla._internal as internal
import vorla.zarr as host
from layer_support import request, run
from store_support import WatchedStores

first_dir, second_dir, kwds, mask_kwds = sys.argv[1], sys.argv[2], json.loads(sys.argv[3]), json.loads(sys.argv[4])
watched = WatchedStores()
host.register_directory_store("img", first_dir)

def pick(path, request=kwds):
    watched.clear()
    stores = {"img": {"store_type": "LocalStore", "store_params": {"path": path}}}
    result = run(internal.pick_py, 20.5, 20.5, stores=stores, **request)["layer_results"][0]
    return [result["info"]["channel_0"], watched.keys("img")]

out = [pick(first_dir), pick(first_dir)]
# The same store name, described as another store that holds another image.
host.register_directory_store("img", second_dir)
out += [pick(second_dir), pick(second_dir)]
# A mask layer over the same image keeps its own metadata entries but shares the channel values.
out.append(pick(second_dir, mask_kwds))
print(json.dumps(out))
"""


def test_memo_on_one_worker_thread_reads_nothing_twice_until_the_store_is_rebound(tmp_path):
    import os
    import subprocess
    import sys
    first = write_pyramid(tmp_path / "a.zarr")
    write_pyramid(tmp_path / "b.zarr", offset=7)
    kwds = view(56, 40, layer(store_name="img"), cache_enabled=True)
    mask_kwds = mask_view({"store_name": "img", "channel_settings": [{"c_index": 0}]}, cache_enabled=True)
    env = dict(os.environ, VORLA_WORKER_THREADS="1",
               PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    out = subprocess.run([sys.executable, "-c", MEMO_SCRIPT, str(tmp_path / "a.zarr"), str(tmp_path / "b.zarr"),
                          json.dumps(kwds), json.dumps(mask_kwds)], capture_output=True, text=True, timeout=120, env=env)
    assert out.returncode == 0, out.stderr[-4000:]
    (value, keys), (again, keys_again), (rebound, keys_rebound), (rebound_again, keys_last), (mask, mask_keys) = \
        json.loads(out.stdout.splitlines()[-1])
    expected = int(first[0][0, 19, 20])
    assert value == again == str(expected)
    assert "zarr.json" in keys and any("/c/" in k for k in keys)
    assert keys_again == []  # no metadata and no chunk
    assert rebound == rebound_again == str(expected + 7)
    assert "zarr.json" in keys_rebound and any("/c/" in k for k in keys_rebound)
    assert keys_last == []
    assert mask == rebound
    assert "zarr.json" in mask_keys and not any("/c/" in k for k in mask_keys)


def test_every_level_loads_at_once_and_a_slow_coarse_tile_only_sets_the_flag(pyramid, watched):
    # Level 2's one chunk is held: the finer levels' chunks are asked for all the same, level 0
    # finishes and hides everything coarser, and the result says that something gave up.
    watched.hold(STORE, "s2/c/0/0/0")
    flag, images = svg_images(view(56, 40, layer(), timeout=300))
    assert (flag, images) == (1, 12)
    assert {k[:2] for k in chunk_keys(watched)} == {"s0", "s1", "s2"}


BLUE = {"color_mode": "UniformRgb", "color_params": [0, 0, 255]}


def mask_view(layer_params, **kwds):
    kwds = {"camera_view": WHOLE, "cache_enabled": False, **kwds}
    return request("OmeZarrBitmaskMultiscaleLayer", layer_params, width=56, height=40,
                   aspect_ratio_mode="Ignore", **kwds)


def mask_layer(**extra):
    return {"layer_id": "cells", "store_name": STORE, "group_path": "labels/cells",
            "channel_settings": [{"c_index": 0, "fill_color": BLUE}], **extra}


def test_label_pyramid_draws_its_cells_and_reads_chunks_left_out_as_background(pyramid, watched):
    result = run(internal.render_py, **mask_view(mask_layer(stroke_width_unit_mode="Data")))
    assert result[-1] == 0
    pixels = np.frombuffer(result[:-1], np.uint8).reshape(40, 56, 4)
    cells = np.zeros((40, 56), bool)
    cells[2:6, 3:9] = cells[30:38, 40:50] = True
    assert (pixels[cells] == (0, 0, 255, 255)).all()
    assert (pixels[~cells, 3] == 0).all()
    # Level 0's chunk of rows [0, 16) and columns [16, 32) holds no label: absent, yet asked for.
    assert "labels/cells/s0/c/0/1" in watched.keys(STORE)
    for (x, y), tile, label in [((45.5, 6.5), "cells_level0_tile_0_2", "9"),
                                ((5.5, 36.5), "cells_level0_tile_2_0", "5"),
                                ((20.5, 30.5), "cells_level0_tile_1_1", "0")]:
        answer = picked(x, y, **mask_view(mask_layer()))
        assert (answer["layer_id"], answer["info"]["channel_0"]) == (tile, label)


@pytest.mark.parametrize("params, message", [
    (["cells", None, STORE, "labels/cells", None, None, None, [[0]], "Pixels", 1.0, 5],
     "invalid length 11, expected fewer elements in array"),
    (3, "invalid type: integer `3`, expected struct OmeZarrBitmaskMultiscaleLayerParams"),
    (mask_layer(stroke_width_unit_mode="Metres"), "unknown variant `Metres`"),
])
def test_mask_parameters_refused(pyramid, params, message):
    assert message in failure_of(internal.render_py, **mask_view(params))


def test_mask_parameters_in_positional_form(pyramid):
    params = ["cells", None, STORE, "labels/cells", None, None, None, [[0, False, True, None, None, None, BLUE]],
              "Pixels", 1.0]
    assert picked(45.5, 6.5, **mask_view(params))["info"]["channel_0"] == "9"


RED = {"color_mode": "UniformRgb", "color_params": [255, 0, 0]}
# Level 0 pixels 1 um, level 1 2 um: the level's model matrix as the multiscale layer builds it.
LEVEL_MATRIX = {0: [UM, 0, 0, 0, 0, UM, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1],
                1: [2 * UM, 0, 0, 0, 0, 2 * UM, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]}
# Half a micrometre per screen pixel over array columns [0, 14) and rows [0, 10): level 0 is
# chosen and covers the view with two tiles, while the tiles of levels 1 and 2 reach past it.
ZOOMED = camera(0, 14 * UM, 30 * UM, 40 * UM)


def rendered(kwds):
    """The raster and the SVG (rasterised by rsvg-convert) of one request, and the last byte."""
    import io
    import subprocess
    from PIL import Image
    raster = run(internal.render_py, **kwds)
    svg = run(internal.render_py, **dict(kwds, format="Vector"))
    assert raster[-1] == svg[-1]
    png = subprocess.run(["rsvg-convert", "--width", "28", "--height", "20"], input=svg[:-1],
                         check=True, capture_output=True).stdout
    drawn = np.asarray(Image.open(io.BytesIO(png)).convert("RGBA"))
    return np.frombuffer(raster[:-1], np.uint8).reshape(20, 28, 4), drawn, raster[-1]


@pytest.mark.skipif(__import__("shutil").which("rsvg-convert") is None,
                    reason="rsvg-convert (librsvg2-bin, scripts/install-deps) is not installed")
@pytest.mark.parametrize("kind", ["mask", "image"])
@pytest.mark.parametrize("held, level", [(False, 0), (True, 1)])
def test_each_pixel_shows_one_level_like_the_single_scale_layer_of_that_level(pyramid, watched, kind, held, level):
    # Translucent, so that any second level painted beneath shows in the colour.
    if kind == "mask":
        channels = [{"c_index": 0, "fill_color": BLUE, "stroked": True, "stroke_color": RED,
                     "fill_opacity": {"opacity_mode": "UniformOpacity", "opacity_params": 0.35}}]
        multi = mask_layer(channel_settings=channels)
        single = {"array_path": f"labels/cells/s{level}", "array_shape": [40 >> level, 56 >> level],
                  "array_dimension_order": "YX"}
        types = ("OmeZarrBitmaskMultiscaleLayer", "OmeZarrBitmaskLayer")
        held_path = "labels/cells/s0"
    else:
        channels = [{"c_index": 0, "window": [0, 4000], "color": [1, 0, 0]}]
        multi = layer(channel_settings=channels, opacity=0.5)
        single = {"array_path": f"s{level}", "array_shape": [2, 40 >> level, 56 >> level],
                  "array_dimension_order": "CYX", "opacity": 0.5}
        types = ("OmeZarrBitmapMultiscaleLayer", "OmeZarrBitmapLayer")
        held_path = "s0"
    single.update(layer_id=multi["layer_id"], store_name=STORE, channel_settings=channels,
                  model_matrix=LEVEL_MATRIX[level])
    kwds = dict(width=28, height=20, aspect_ratio_mode="Ignore", camera_view=ZOOMED, cache_enabled=False,
                timeout=300)
    if held:
        # The finest level's tiles give up: level 1 stands in, and level 2 stays hidden under it.
        watched.hold_chunks(held_path)
    raster, svg, flag = rendered(request(types[0], multi, **kwds))
    watched.release()
    expected_raster, expected_svg, expected_flag = rendered(request(types[1], single, **kwds))
    assert (flag, expected_flag) == (int(held), 0)
    assert (raster[..., 3] > 0).sum() > 20  # something of the level is drawn
    assert np.abs(raster.astype(int) - expected_raster).max() <= 1
    # The level's own tiles meet at canvas row 16 (array row 8), where rsvg-convert smooths the
    # edges of two scaled images over a pixel or two, which one whole image does not have.
    seam = np.zeros(svg.shape[:2], bool)
    seam[14:18] = True
    difference = np.abs(svg.astype(int) - expected_svg).max(-1)
    assert difference[~seam].max() <= 1 and difference[seam].max() <= 8


@pytest.mark.parametrize("kind", ["image", "mask"])
def test_a_layer_with_its_own_bounds_picks_its_tile_where_it_draws_it(pyramid, kind):
    # The layer's area is 400 x 400 of a 512 x 512 canvas whose view has no margins: the image
    # fills that area, while the view would put the point elsewhere in the image.
    bounds = {"margin_left": 100, "margin_right": 12, "margin_top": 50, "margin_bottom": 62}
    if kind == "image":
        kwds = view(512, 512, layer(bounds=bounds), cache_enabled=True)
        prefix = "img"
    else:
        kwds = mask_view(mask_layer(bounds=bounds), cache_enabled=True)
        kwds.update(width=512, height=512)
        prefix = "cells"
    labels = np.zeros(SHAPE[1:], int)
    labels[2:6, 3:9] = 5
    labels[30:38, 40:50] = 9
    grid = [(i, j) for i in range(20) for j in range(20)]

    async def pick_grid():
        return await asyncio.gather(*(internal.pick_py(100.5 + 20 * i, 62.5 + 20 * j, **kwds) for i, j in grid))

    for (i, j), result in zip(grid, asyncio.run(pick_grid())):
        # Off every pixel edge: layer x 0.5 + 20 i is array column 0.07 + 2.8 i, layer y 0.5 + 20 j
        # from the bottom is array row 39.95 - 2 j.
        ax, ay = int(0.07 + 2.8 * i), 39 - 2 * j
        assert len(result["layer_results"]) == 1, (i, j)
        answer = result["layer_results"][0]
        row = 0 if ay >= 24 else 1 if ay >= 8 else 2
        assert answer["layer_id"] == f"{prefix}_level0_tile_{row}_{ax // 16}"
        info = answer["info"]
        assert (info["array_x"], info["array_y"]) == (str(ax), str(ay))
        value = pyramid[0][0, ay, ax] if kind == "image" else labels[ay, ax]
        assert info["channel_0"] == str(value)
