"""The host store module: vorla's native core reads every Zarr key (and every fetched font)
through these functions, by store name.

Stores are registered by name: a local directory (`register_directory_store`) or any mapping
of key to bytes (`register_mapping_store`). The fetch functions are coroutines that run on the
event loop of the vorla call that reads; the status functions answer at once from what the
store holds: 1 (present) or 2 (absent). An absent key is fetched as None.

A request may also describe a store as a local directory (`{"store_type": "LocalStore",
"store_params": {"path": ...}}` in its `stores`): the package's entry functions start each call in
a context of its own in which `serve_request_stores` has put the call's descriptions, and the
directory is served under that name to that call only (every read it starts, also one that ends
after the call timed out) unless a store of the same name is registered (registered stores win).
Calls running at once may describe the same name differently: each reads its own. Reading from a
name that is neither registered nor described by the reading call raises LookupError naming the
store.

Text layers read font families other than the built-in ones from the store "__fonts__" under
"{family}/{style}/{weight}.ttf" (`register_font_directory` serves a directory of such files).

What the native core keeps between calls from a store's data it files under the store's source
(`zarr_store_source`): one registration (registering the name again, or unregistering it, makes a
new source) or one described directory (by its resolved path).
"""
from __future__ import annotations

import contextvars
import itertools
import os
import threading
from collections.abc import Mapping
from typing import Optional, Union

__all__ = [
    "FONT_STORE_NAME",
    "register_directory_store",
    "register_font_directory",
    "register_mapping_store",
    "serve_request_stores",
    "unregister_store",
    "zarr_get",
    "zarr_store_source",
    "zarr_get_status",
    "zarr_get_range_from_offset",
    "zarr_get_range_from_offset_status",
    "zarr_get_range_from_end",
    "zarr_get_range_from_end_status",
]

ZARR_PEEK_NOT_READY = 0
ZARR_PEEK_READY = 1
ZARR_PEEK_MISSING = 2

FONT_STORE_NAME = "__fonts__"


def _longest_path() -> int:
    try:
        return os.pathconf("/", "PC_PATH_MAX")
    except (AttributeError, OSError, ValueError):
        return 4096


# A file name longer than the system takes names no file. Resolving one would take time in the
# square of its length (each of its parts is looked up by the whole path before it), so such keys
# are answered as absent at once.
_LONGEST_PATH = _longest_path()


def _quoted(value: str) -> str:
    """`value` in double quotes as every message of vorla quotes it: whole up to 200 bytes of UTF-8,
    else its start (never splitting a character) within the quotes and its length after them."""
    raw = value.encode("utf-8", "surrogatepass")
    if len(raw) <= 200:
        return f'"{value}"'
    end = 200
    while end > 0 and raw[end] & 0xC0 == 0x80:
        end -= 1
    return f'"{raw[:end].decode("utf-8", "surrogatepass")}..." ({len(raw)} bytes)'


def _beyond_path_limit(path) -> bool:
    # A directory beyond the system's path limit cannot be opened, and resolving its name would
    # take time in the square of its length: it is refused before anything is looked up.
    return len(path) >= _LONGEST_PATH or len(os.fsencode(path)) >= _LONGEST_PATH


class _DirectoryStore:
    def __init__(self, root: Union[str, os.PathLike]):
        root = os.fspath(root)
        if _beyond_path_limit(root):
            raise ValueError(f"the store directory {_quoted(os.fsdecode(root))} is longer than the "
                             f"system's path limit ({_LONGEST_PATH} bytes)")
        self.root = os.path.realpath(root)
        self.source = "directory " + self.root

    def _path(self, key: str) -> Optional[str]:
        if len(key) >= _LONGEST_PATH or len(os.fsencode(key)) >= _LONGEST_PATH:
            return None
        # Keys name files below the root only: no absolute keys, no ".." walking out of it.
        parts = [p for p in key.split("/") if p not in ("", ".")]
        if any(p == ".." for p in parts):
            return None
        path = os.path.realpath(os.path.join(self.root, *parts))
        if path != self.root and not path.startswith(self.root + os.sep):
            return None
        return path

    def contains(self, key: str) -> bool:
        path = self._path(key)
        return path is not None and os.path.isfile(path)

    def read(self, key: str, offset: int = 0, length: Optional[int] = None,
             suffix: Optional[int] = None) -> Optional[bytes]:
        path = self._path(key)
        if path is None or not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            if suffix is not None:
                size = f.seek(0, os.SEEK_END)
                f.seek(max(size - suffix, 0))
                return f.read()
            f.seek(offset)
            return f.read() if length is None else f.read(length)


class _RefusedStore:
    """A described store that cannot be served: every look-up fails with the reason."""

    def __init__(self, reason: str):
        self.reason = reason

    @property
    def source(self) -> str:
        raise ValueError(self.reason)

    def contains(self, key: str) -> bool:
        raise ValueError(self.reason)

    def read(self, key: str, *args, **kwds) -> Optional[bytes]:
        raise ValueError(self.reason)


class _MappingStore:
    def __init__(self, mapping: Mapping):
        self.mapping = mapping

    def contains(self, key: str) -> bool:
        return key in self.mapping

    def read(self, key: str, offset: int = 0, length: Optional[int] = None,
             suffix: Optional[int] = None) -> Optional[bytes]:
        if key not in self.mapping:
            return None
        value = bytes(self.mapping[key])
        if suffix is not None:
            return value[max(len(value) - suffix, 0):]
        return value[offset:] if length is None else value[offset:offset + length]


_lock = threading.Lock()
_stores: dict = {}
# Never reused in the process: data kept from an earlier registration is never taken for a later
# one's, even one of the same directory or the same mapping (whose content may have changed).
_registrations = itertools.count(1)


def _register(name: str, store) -> None:
    with _lock:
        store.source = f"registered {next(_registrations)}"
        _stores[name] = store


def register_directory_store(name: str, path: Union[str, os.PathLike]) -> None:
    """Serves the files below `path` under the store name `name`."""
    _register(name, _DirectoryStore(path))


def register_mapping_store(name: str, mapping: Mapping) -> None:
    """Serves `mapping` (key -> bytes) under the store name `name`."""
    _register(name, _MappingStore(mapping))


def register_font_directory(path: Union[str, os.PathLike]) -> None:
    """Serves the font files below `path` to text layers: the family "Example" in italic bold is
    read from `path`/Example/Italic/Bold.ttf (style Normal, Italic or Oblique; weight Normal or
    Bold). Any font file FreeType reads will do, whatever its suffix says."""
    register_directory_store(FONT_STORE_NAME, path)


def unregister_store(name: str) -> None:
    with _lock:
        _stores.pop(name, None)


# The stores described by the request of the vorla call that reads, by name; consulted after the
# registered ones. The native core runs every host function of a call in a copy of the context the
# call was started in, so a description reaches that call's reads and no other call's.
_described: contextvars.ContextVar = contextvars.ContextVar("vorla_described_stores", default=None)


def _local_path(description) -> Optional[str]:
    """The directory of a `LocalStore` description without extensions (a file of another format
    presented as Zarr cannot be served from here), else None."""
    if not isinstance(description, Mapping) or description.get("store_type") != "LocalStore":
        return None
    if description.get("store_extensions"):
        return None
    params = description.get("store_params")
    path = params.get("path") if isinstance(params, Mapping) else None
    return path if isinstance(path, str) and path else None


def serve_request_stores(stores) -> None:
    """The entry functions' helper: serves every local directory that one call's `stores` map
    describes, under its name, to that call only. Each entry function of the package calls it in
    a fresh copy of the caller's context, so the descriptions it sets are the call's own: they
    replace nothing the caller or another call sees, and a later call serves only what its own
    request describes. A registered store of the same name still wins; anything else in the map
    is left alone."""
    described = {}
    if isinstance(stores, Mapping):
        for name, description in stores.items():
            path = _local_path(description)
            if isinstance(name, str) and path is not None:
                try:
                    described[name] = _DirectoryStore(path)
                except ValueError as refused:
                    # The reason first: a failure message quotes only the start of the text.
                    reason = (f"its directory is longer than the system's path limit "
                              f"({_LONGEST_PATH} bytes): {_quoted(os.fsdecode(path))}"
                              if _beyond_path_limit(os.fspath(path)) else str(refused))
                    described[name] = _RefusedStore(reason)
    _described.set(described)


def _serving(name: str):
    """The store that serves `name` to the calling vorla call: a registered one first, then the
    call's described one; None when neither."""
    with _lock:
        store = _stores.get(name)
    return store if store is not None else (_described.get() or {}).get(name)


def _store(name: str):
    store = _serving(name)
    if store is None and name != FONT_STORE_NAME:
        # Without a store every key would read as absent, and the failure would surface far
        # from its cause ("no group at ..."); name the store instead. Fonts fall back by design.
        raise LookupError(
            f'no store named {_quoted(name)}: register one with vorla.zarr.register_directory_store or '
            f'register_mapping_store, or describe it in the request\'s "stores" as a LocalStore '
            f'with its path')
    return store


def zarr_store_source(store_name: str) -> str:
    """The source that serves `store_name` to the calling vorla call, as text: equal texts mean
    the same registration or the same directory; "" when nothing serves the name."""
    store = _serving(store_name)
    return "" if store is None else store.source


def _status(name: str, key: str) -> int:
    store = _store(name)
    return ZARR_PEEK_READY if store is not None and store.contains(key) else ZARR_PEEK_MISSING


def zarr_get_status(store_name: str, key: str) -> int:
    return _status(store_name, key)


def zarr_get_range_from_offset_status(store_name: str, key: str, offset: int, length: int) -> int:
    return _status(store_name, key)


def zarr_get_range_from_end_status(store_name: str, key: str, suffix_length: int) -> int:
    return _status(store_name, key)


# The fetch functions look the store up when called, not when awaited: a missing store then ends
# the vorla call with this module's own message instead of a failed await.

async def _read(store, **range_args) -> Optional[bytes]:
    return None if store is None else store.read(**range_args)


def zarr_get(store_name: str, key: str):
    return _read(_store(store_name), key=key)


def zarr_get_range_from_offset(store_name: str, key: str, offset: int, length: int):
    return _read(_store(store_name), key=key, offset=offset, length=length)


def zarr_get_range_from_end(store_name: str, key: str, suffix_length: int):
    return _read(_store(store_name), key=key, suffix=suffix_length)
