"""A store seen by the tests from the host's side: the keys that vorla fetched, in order, and keys
held back (their fetches wait until released), served through the host store module vorla.zarr."""
import asyncio

import vorla.zarr as host


class WatchedStores:
    """Wraps the fetch functions of vorla.zarr (which the core looks up on every read): every fetch
    is recorded as (store name, key), and a fetch of a held key waits until it is released."""

    def __init__(self, monkeypatch=None):
        self.fetched = []
        self.held = set()
        originals = {name: getattr(host, name) for name in
                     ("zarr_get", "zarr_get_range_from_offset", "zarr_get_range_from_end")}

        def watched(original):
            async def fetch(store_name, key, *args):
                self.fetched.append((store_name, key))
                while (store_name, key) in self.held or (store_name, None) in self.held:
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

    def release(self):
        self.held.clear()

    def clear(self):
        self.fetched.clear()
