"""A store seen by the tests from the host's side: the keys that vorla fetched, in order, and keys
held back (their fetches wait until released), served through the host store module vorla.zarr;
and calls made one after another on a single worker thread, which meet each other's memo entries."""
import asyncio
import json
import os
import subprocess
import sys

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
