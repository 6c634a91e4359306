"""Renders an AnnData dot plot to out/dotplot.png and out/dotplot.svg: a small single-cell data set
written with anndata into a Zarr store, eight marker genes against five cell types, each dot sized
by the fraction of the type's cells that express the gene and coloured by its mean expression.

    PYTHONPATH=python .venv/bin/python examples/dotplot.py [output-folder]
"""
import asyncio
import pathlib
import sys
import tempfile
import time
import warnings

import anndata as ad
import numpy as np
import pandas as pd

import vorla._internal as internal
import vorla.zarr as host
from scatter import write_png

WIDTH, HEIGHT = 720, 480
CELL_TYPES = ["B cell", "T cell", "NK", "Monocyte", "Dendritic"]
GENES = ["CD79A", "MS4A1", "CD3E", "IL7R", "GNLY", "NKG7", "CD14", "FCER1A"]


def cells(n=3000, seed=5):
    """Counts with two marker genes per type (the dendritic cells borrow the monocytes' markers
    weakly), over a background of sparse noise."""
    rng = np.random.default_rng(seed)
    kind = rng.integers(0, len(CELL_TYPES), n)
    x = rng.poisson(0.15, (n, len(GENES))).astype(np.float32)
    for t in range(4):
        for g in (2 * t, 2 * t + 1):
            on = kind == t
            x[on, g] += rng.poisson(2.0 + g % 2, on.sum()) * (rng.random(on.sum()) < 0.85)
    dendritic = kind == 4
    x[dendritic, 7] += rng.poisson(3.0, dendritic.sum())
    x[dendritic, 6] += rng.poisson(0.8, dendritic.sum())
    obs = pd.DataFrame({"cell_type": pd.Categorical(np.array(CELL_TYPES)[kind], categories=CELL_TYPES)},
                       index=[f"cell{i}" for i in range(n)])
    return ad.AnnData(X=np.log1p(x), obs=obs, var=pd.DataFrame(index=GENES))


def request(fmt):
    layer = {"layer_id": "dotplot", "store_name": "pbmc_demo", "groupby": "cell_type", "var_names": GENES,
             "expression_cutoff": 0.0, "cmap": "Viridis"}
    return dict(width=WIDTH, height=HEIGHT, format=fmt, margin_left=110, margin_right=190, margin_top=20,
                margin_bottom=90, plot_type="LayeredPlot",
                plot_params={"layers": [{"layer_type": "AdataZarrDotPlotLayer", "layer_params": layer}]})


async def main(out):
    out.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        store = pathlib.Path(tmp) / "pbmc.zarr"
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            cells().write_zarr(store)
        host.register_directory_store("pbmc_demo", store)

        start = time.perf_counter()
        raster = await internal.render_py(**request("Raster"))
        raster_s = time.perf_counter() - start
        assert len(raster) == WIDTH * HEIGHT * 4 + 1 and raster[-1] == 0
        write_png(out / "dotplot.png", raster[:-1], WIDTH, HEIGHT)
        vector = await internal.render_py(**request("Vector"))
        (out / "dotplot.svg").write_bytes(vector[:-1])
    print(f"dot plot of {len(GENES)} genes x {len(CELL_TYPES)} cell types: raster {raster_s * 1000:.0f} ms "
          f"-> {(out / 'dotplot.png').resolve()}")


if __name__ == "__main__":
    asyncio.run(main(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "out")))
