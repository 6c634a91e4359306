"""OME-Zarr fixtures written by the pinned ome-zarr and zarr packages, served by name through the host
store module, and the requests of the single-scale OME-Zarr layers over them."""
import json
import shutil
import warnings

import numpy as np
import zarr
from ome_zarr.format import FormatV05
from ome_zarr.writer import write_image, write_labels

import vorla.zarr as host

from layer_support import layered_plot


# Two channels of the image, red and green, each windowed over its own values.
RED_GREEN = [{"c_index": 0, "window": [0, 6400], "color": [1, 0, 0]},
             {"c_index": 1, "window": [10000, 16400], "color": [0, 1, 0]}]


def encoded(c, y, x):
    """The value of image pixel (c, y, x): every pixel tells where it lies."""
    return c * 10000 + y * 100 + x


def write_fixtures(root):
    """Writes every store the tests read below `root` and answers their paths by name."""
    warnings.filterwarnings("ignore")
    paths = {}

    # A three-level pyramid of a CYX uint16 image whose values encode (c, y, x), chunks of 16.
    c, y, x = np.meshgrid(np.arange(2), np.arange(48), np.arange(64), indexing="ij")
    group = zarr.open_group(root / "image.zarr", mode="w", zarr_format=3)
    write_image(encoded(c, y, x).astype("uint16"), group, axes="cyx", fmt=FormatV05(),
                scale_factors=(2, 4), storage_options=dict(chunks=(1, 16, 16)))
    paths["image"] = root / "image.zarr"

    # Label masks of the same image: two objects on a background of 0, chunks of 16, written without
    # the chunks that hold nothing but 0.
    labels = np.zeros((48, 64), dtype="uint32")
    labels[4:12, 4:20] = 7
    labels[30:40, 40:60] = 9
    write_labels(labels, group, name="cells", axes="yx", fmt=FormatV05(), scale_factors=(2,),
                 storage_options=dict(chunks=(16, 16)))

    # Single arrays: TCZYX values encoding (t, c, z, y, x); an XY transpose of channel 0; one small
    # YX array per data type.
    store = zarr.storage.LocalStore(root / "arrays.zarr")
    t, c, z, y, x = np.meshgrid(*(np.arange(n) for n in (3, 2, 4, 32, 32)), indexing="ij")
    a = zarr.create_array(store, name="tczyx", shape=(3, 2, 4, 32, 32), dtype="uint32",
                          chunks=(1, 1, 1, 16, 16))
    a[...] = t * 1000000 + c * 100000 + z * 10000 + y * 100 + x
    yx = encoded(0, *np.meshgrid(np.arange(48), np.arange(64), indexing="ij")).astype("uint16")
    xy = zarr.create_array(store, name="xy", shape=(64, 48), dtype="uint16", chunks=(16, 16))
    xy[...] = yx.T
    for dtype in ("uint8", "uint16", "uint32", "uint64", "int8", "int16", "int32", "int64",
                  "float32", "float64", "float16", "bool"):
        values = (np.arange(16) * 8).reshape(4, 4)
        t = zarr.create_array(store, name="dtype/" + dtype, shape=(4, 4), dtype=dtype, chunks=(2, 2))
        t[...] = values.astype(dtype) if dtype != "bool" else values % 16 == 0
    paths["arrays"] = root / "arrays.zarr"

    # The image once more with one chunk cut short and one chunk left out.
    broken = root / "broken.zarr"
    shutil.copytree(root / "image.zarr", broken)
    level = level_path(broken)
    chunk = broken / level / "c" / "0" / "0" / "0"
    chunk.write_bytes(chunk.read_bytes()[:7])
    (broken / level / "c" / "1" / "2" / "3").unlink()
    paths["broken"] = broken
    return paths


def ome(path):
    return json.loads((path / "zarr.json").read_text())["attributes"]["ome"]


def level_path(path, level=0):
    """The array path of a resolution level of an OME-Zarr image group."""
    return ome(path)["multiscales"][0]["datasets"][level]["path"]


def array_metadata(path):
    return json.loads((path / "zarr.json").read_text())


def serve(name, path):
    """Serves `path` under the store name `name`; answers the request's `stores` entry for it."""
    host.register_directory_store(name, path)
    return {name: {"store_type": "LocalStore", "store_params": {"path": str(path)}}}


def whole_array_matrix(width, height):
    """The model matrix that maps a width x height image onto the unit square of the data space."""
    return [1 / width, 0, 0, 0, 0, 1 / height, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]


def image_layer(array_path, shape, order, channels, **params):
    """An OmeZarrBitmapLayer whose whole array fills the plot (`shape` in `order`)."""
    sizes = dict(zip(order.upper(), shape))
    return {"array_path": array_path, "array_shape": list(shape), "array_dimension_order": order,
            "channel_settings": channels, "layer_id": "ome",
            "model_matrix": whole_array_matrix(sizes["X"], sizes["Y"]), **params}


def ome_request(stores, layers, width, height, layer_type="OmeZarrBitmapLayer", **view):
    return {"width": width, "height": height, "aspect_ratio_mode": "Ignore", "stores": stores,
            **view, **layered_plot(layer_type, *layers)}
