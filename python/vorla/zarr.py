"""The host store module: vorla's native core reads every Zarr key (and every fetched font)
through these functions, by store name.

Stores are registered by name: a local directory (`register_directory_store`) or any mapping
of key to bytes (`register_mapping_store`). The fetch functions are coroutines that run on the
event loop of the vorla call that reads; the status functions answer at once from what the
store holds: 1 (present) or 2 (absent). An absent key is fetched as None.

Text layers read font families other than the built-in ones from the store "__fonts__" under
"{family}/{style}/{weight}.ttf" (`register_font_directory` serves a directory of such files).
"""
from __future__ import annotations

import os
import threading
from collections.abc import Mapping
from typing import Optional, Union

__all__ = [
    "FONT_STORE_NAME",
    "register_directory_store",
    "register_font_directory",
    "register_mapping_store",
    "unregister_store",
    "zarr_get",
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


class _DirectoryStore:
    def __init__(self, root: Union[str, os.PathLike]):
        self.root = os.path.realpath(os.fspath(root))

    def _path(self, key: str) -> Optional[str]:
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


def register_directory_store(name: str, path: Union[str, os.PathLike]) -> None:
    """Serves the files below `path` under the store name `name`."""
    with _lock:
        _stores[name] = _DirectoryStore(path)


def register_mapping_store(name: str, mapping: Mapping) -> None:
    """Serves `mapping` (key -> bytes) under the store name `name`."""
    with _lock:
        _stores[name] = _MappingStore(mapping)


def register_font_directory(path: Union[str, os.PathLike]) -> None:
    """Serves the font files below `path` to text layers: the family "Example" in italic bold is
    read from `path`/Example/Italic/Bold.ttf (style Normal, Italic or Oblique; weight Normal or
    Bold). Any font file FreeType reads will do, whatever its suffix says."""
    register_directory_store(FONT_STORE_NAME, path)


def unregister_store(name: str) -> None:
    with _lock:
        _stores.pop(name, None)


def _store(name: str):
    with _lock:
        return _stores.get(name)


def _status(name: str, key: str) -> int:
    store = _store(name)
    return ZARR_PEEK_READY if store is not None and store.contains(key) else ZARR_PEEK_MISSING


def zarr_get_status(store_name: str, key: str) -> int:
    return _status(store_name, key)


def zarr_get_range_from_offset_status(store_name: str, key: str, offset: int, length: int) -> int:
    return _status(store_name, key)


def zarr_get_range_from_end_status(store_name: str, key: str, suffix_length: int) -> int:
    return _status(store_name, key)


async def zarr_get(store_name: str, key: str) -> Optional[bytes]:
    store = _store(store_name)
    return None if store is None else store.read(key)


async def zarr_get_range_from_offset(store_name: str, key: str, offset: int,
                                     length: int) -> Optional[bytes]:
    store = _store(store_name)
    return None if store is None else store.read(key, offset=offset, length=length)


async def zarr_get_range_from_end(store_name: str, key: str,
                                  suffix_length: int) -> Optional[bytes]:
    store = _store(store_name)
    return None if store is None else store.read(key, suffix=suffix_length)
