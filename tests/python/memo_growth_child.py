"""A child process that draws many distinct plots and reports its resident memory after each call,
for the memo growth test: `python memo_growth_child.py {text|store} CALLS DIRECTORY`. Prints one
JSON object: "rss" (MiB after each call), "last" (the drawn answer of a later call is sound) and,
for stores, "refetched" (keys a plot drawn again fetched). The store calls ask for the extent,
which reads every column as a render does, without drawing a million points each time."""
import asyncio
import json
import sys

import numpy as np
import zarr

import vorla
import vorla.zarr as host

GLYPHS_PER_TEXT = 10


def rss_mib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    raise RuntimeError("no VmRSS")


def text_plot(call, glyphs):
    """`glyphs` glyphs of text no other call draws."""
    n = glyphs // GLYPHS_PER_TEXT
    texts = [f"{call:04d}{i:06d}"[:GLYPHS_PER_TEXT] for i in range(n)]
    positions = {"dtype": "Float32", "values": [float(i % 500) for i in range(n)]}
    layer = {"layer_id": "labels", "data_unit_mode_x": "Pixels", "data_unit_mode_y": "Pixels",
             "text_vec": texts, "position_x": positions, "position_y": positions, "text_size": 6}
    return {"width": 200, "height": 200, "aspect_ratio_mode": "Ignore", "plot_type": "LayeredPlot",
            "plot_params": {"layers": [{"layer_type": "TextLayer", "layer_params": layer}]}}


def point_plot(name):
    layer = {"layer_id": "pts", "store_name": name, "x_key": "x", "y_key": "y", "color_key": "codes",
             "point_radius": 1, "point_opacity": 1}
    return {"width": 100, "height": 100, "plot_type": "LayeredPlot",
            "plot_params": {"layers": [{"layer_type": "ZarrPointLayer", "layer_params": layer}]}}


def write_points(root, n):
    rng = np.random.default_rng(7)
    for key, values in {"x": rng.random(n, np.float32), "y": rng.random(n, np.float32),
                        "codes": np.zeros(n, np.int64)}.items():
        zarr.create_array(str(root), name=key, data=values, chunks=(n // 4,), compressors=None)


async def texts(calls):
    rss = []
    for call in range(calls):
        result = await vorla.render_py(**text_plot(call, 1_000_000))
        assert result[-1] == 0
        rss.append(rss_mib())
    later = await vorla.render_py(**text_plot(calls, 1000))
    pixels = np.frombuffer(later[:-1], np.uint8).reshape(200, 200, 4)
    return {"rss": rss, "last": bool(later[-1] == 0 and pixels[..., 3].any()), "refetched": []}


async def stores(calls, directory):
    write_points(directory, 1_000_000)
    fetched = []
    for function in ("zarr_get", "zarr_get_range_from_offset", "zarr_get_range_from_end"):
        def counting(store, key, *args, _original=getattr(host, function)):
            fetched.append(key)
            return _original(store, key, *args)
        setattr(host, function, counting)
    rss = []
    for call in range(calls):
        # Registering the name again makes a new source: nothing kept from the last call serves it.
        host.register_directory_store("points", directory)
        # The extent prepares the layer as a render does (every column read), without the drawing.
        await vorla.extent_py(**point_plot("points"))
        rss.append(rss_mib())
    # The same plot again, from the same registration: the memo answers without a read.
    first = await vorla.render_py(**point_plot("points"))
    before = len(fetched)
    again = await vorla.render_py(**point_plot("points"))
    pixels = np.frombuffer(again[:-1], np.uint8).reshape(100, 100, 4)
    return {"rss": rss, "last": bool(again == first and pixels[..., 3].any()),
            "refetched": fetched[before:]}


if __name__ == "__main__":
    kind, calls, directory = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    run = texts(calls) if kind == "text" else stores(calls, directory)
    print(json.dumps(asyncio.run(run)))
