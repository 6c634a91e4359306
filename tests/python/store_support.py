"""A store seen by the tests from the host's side: the keys that vorla fetched, in order, and keys
held back (their fetches wait until released), served through the host store module vorla.zarr;
calls made one after another on a single worker thread, which meet each other's memo entries; and
small point stores read by every operation, whose answers tell how many points were read."""
import asyncio
import json
import os
import subprocess
import sys

import numpy as np
import zarr

import vorla
import vorla.zarr as host


class WatchedStores:
    """Wraps the fetch functions of vorla.zarr (which the core looks up on every read): every fetch
    is recorded as (store name, key), and a fetch of a held key waits until it is released."""

    def __init__(self, monkeypatch=None):
        self.fetched = []
        self.held = set()
        self.held_chunks = set()
        originals = {name: getattr(host, name) for name in
                     ("zarr_get", "zarr_get_range_from_offset", "zarr_get_range_from_end")}

        def watched(original):
            async def fetch(store_name, key, *args):
                self.fetched.append((store_name, key))
                while self.is_held(store_name, key):
                    await asyncio.sleep(0.005)
                return await original(store_name, key, *args)
            return fetch

        for name, original in originals.items():
            if monkeypatch is not None:
                monkeypatch.setattr(host, name, watched(original))
            else:
                setattr(host, name, watched(original))

    def keys(self, store_name):
        return [key for name, key in self.fetched if name == store_name]

    def hold(self, store_name, key=None):
        """Holds one key of a store, or every key when `key` is None."""
        self.held.add((store_name, key))

    def hold_chunks(self, of=""):
        """Holds the chunks (keys with a "/c/" part) of every array whose path starts with `of`,
        in any store; their metadata still answers."""
        self.held_chunks.add(of)

    def is_held(self, store_name, key):
        if (store_name, key) in self.held or (store_name, None) in self.held:
            return True
        return "/c/" in key and any(key.startswith(of) for of in self.held_chunks)

    def release(self):
        self.held.clear()
        self.held_chunks.clear()

    def clear(self):
        self.fetched.clear()


ONE_WORKER_SCRIPT = r"""
import asyncio, json, sys
import vorla._internal as internal
import vorla.zarr as host

store, root, requests = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
host.register_directory_store(store, root)
fetched = []
for name in ("zarr_get", "zarr_get_range_from_offset", "zarr_get_range_from_end"):
    def counting(*args, _f=getattr(host, name)):
        fetched.append(args[1])
        return _f(*args)
    setattr(host, name, counting)

async def main():
    out = []
    for r in requests:
        if "_serve" in r:  # the store name now serves another directory
            host.register_directory_store(store, r.pop("_serve"))
        before = len(fetched)
        result = await internal.render_py(**r)
        body = result[:-1]
        answer = {"last": result[-1], "fetched": fetched[before:]}
        if r.get("format") == "Vector":
            answer["svg"] = body.decode()
        else:
            answer["pixels"] = body.hex()
        out.append(answer)
    return out

print(json.dumps(asyncio.run(main())))
"""


def render_on_one_worker(store_root, requests, store_name=None):
    """Renders `requests` one after another in a child process with a single worker thread, so that
    every call meets the memo entries of the calls before it. Each answer holds the last byte, the
    keys the call fetched and its "svg" text or raster "pixels". The store is served under its
    directory's name unless told otherwise; a request's "_serve" re-binds it to another directory."""
    env = {**os.environ, "VORLA_WORKER_THREADS": "1", "NODEVICE_SELECT": "1"}
    done = subprocess.run([sys.executable, "-c", ONE_WORKER_SCRIPT, store_name or store_root.name,
                           str(store_root), json.dumps(requests)],
                          capture_output=True, text=True, timeout=300, env=env, check=True)
    return json.loads(done.stdout)


# ---- point stores read by every operation -------------------------------------------------------

def described_points(root, n):
    """A directory of the first n of the points x = -0.5, 0, 0.5 at y = 0, sharded so that a
    store that does not wait asks the status of its ranges."""
    x = np.array([-0.5, 0.0, 0.5][:n])
    for key, values in {"x": x, "y": np.zeros(n), "codes": np.zeros(n, np.int64)}.items():
        zarr.create_array(str(root), name=key, data=values, chunks=(n,), shards=(n,))
    return root


def over(name, root, **view):
    """Points and a histogram of their x values, read from store `name`, which the request
    describes as `root` (not at all when `root` is None)."""
    points = {"layer_id": "pts", "store_name": name, "x_key": "x", "y_key": "y",
              "color_key": "codes", "point_radius": 3, "point_opacity": 1}
    values = {"layer_id": "hist", "store_name": name, "data_key": "x", "num_bins": 4}
    stores = None if root is None else {
        name: {"store_type": "LocalStore", "store_params": {"path": str(root)}}}
    return {"width": 100, "height": 100, "stores": stores, **view,
            "plot_type": "LayeredPlot",
            "plot_params": {"layers": [{"layer_type": "ZarrPointLayer", "layer_params": points},
                                       {"layer_type": "ZarrHistogramLayer", "layer_params": values}]}}


BRUSH = {"screen_vertices": [{"x": 10.0, "y": 10.0}, {"x": 90.0, "y": 10.0}], "brush_mode": "RangeX",
         "brush_units_mode_x": "Pixels", "brush_units_mode_y": "Pixels"}
OPERATIONS = {
    "render": lambda r: vorla.render_py(format="Vector", **r),
    "pick": lambda r: vorla.pick_py(90.0, 50.0, **r),
    "brush": lambda r: vorla.brush_py(BRUSH, **r),
    "extent": lambda r: vorla.extent_py(**r),
}


def drawn(operation, answer):
    """What an operation's answer tells of the number of points it read."""
    if operation == "render":
        return answer.count(b"<circle")
    if operation == "pick":  # the nearest point to the right of them all: the last one
        point, = [r for r in answer["layer_results"] if r["layer_id"] == "pts"]
        return int(point["info"]["index"]) + 1
    if operation == "extent":
        hist, = [r for r in answer["layer_results"] if r["layer_id"] == "hist"]
        return 3 if hist["x"] == (-0.5, 0.5) else 2
    return answer
