"""Scatter plot rendering: vorla (raster and SVG) beside matplotlib (PNG and SVG) and datashader
(aggregate and shade), on the same points, sizes and colours, on a 1000 x 1000 canvas; then the
cost of a call without drawing work: empty requests, ten one-point layers, a pick on 1M points.

Every figure is the median wall time of several runs in this one process, after a warm-up pass
of every tool on 1,000 points (imports, shader and font caches).
One line per figure; a ratio is the other tool's time over vorla's (above 1: vorla is faster).

    PYTHONPATH=python .venv/bin/python bench/scatter_bench.py [point counts...]
"""
import asyncio
import io
import statistics
import sys
import time

import numpy as np

import vorla._internal as internal

SIDE = 1000
DPI = 100


def points(n, seed=11):
    rng = np.random.default_rng(seed)
    x = rng.random(n, dtype=np.float32)
    y = rng.random(n, dtype=np.float32)
    value = rng.random(n, dtype=np.float32)
    radius = (1.0 + 2.0 * rng.random(n)).astype(np.float32)  # pixels
    return x, y, value, radius


def vorla_request(x, y, value, radius, fmt):
    def column(a):
        return {"dtype": "Float32", "values": a.tolist()}
    layer = {
        "position_x": column(x), "position_y": column(y),
        "point_radius": {"size_mode": "InstancedSize", "size_params": {"values": column(radius)}},
        "fill_color": {"color_mode": "Quantitative",
                       "color_params": {"values": column(value), "colormap": "Viridis",
                                        "domain": [0.0, 1.0]}},
    }
    return dict(width=SIDE, height=SIDE, format=fmt, aspect_ratio_mode="Ignore",
                plot_type="LayeredPlot",
                plot_params={"layers": [{"layer_type": "PointLayer", "layer_params": layer}]})


def median_ms(fn, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1000


def main(counts):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import datashader as ds
    import datashader.transfer_functions as tf
    import pandas as pd

    loop = asyncio.new_event_loop()

    def vorla(kwds):
        async def render():
            return await internal.render_py(**kwds)  # needs the running loop

        def call():
            result = loop.run_until_complete(render())
            assert result[-1] == 0
        return call

    def matplotlib_to(x, y, value, radius, fmt):
        # Marker size is the squared diameter in points; one pixel is 72 / DPI points.
        sizes = (2 * radius * 72 / DPI) ** 2

        def call():
            fig = plt.figure(figsize=(SIDE / DPI, SIDE / DPI), dpi=DPI)
            ax = fig.add_axes((0, 0, 1, 1))
            ax.set_axis_off()
            ax.set_xlim(0, 1)
            ax.set_ylim(0, 1)
            ax.scatter(x, y, s=sizes, c=value, cmap="viridis", vmin=0, vmax=1, linewidths=0)
            buffer = io.BytesIO()
            fig.savefig(buffer, format=fmt, dpi=DPI)
            plt.close(fig)
        return call

    def datashader_image(x, y, value):
        frame = pd.DataFrame({"x": x, "y": y, "v": value})

        def call():
            canvas = ds.Canvas(plot_width=SIDE, plot_height=SIDE, x_range=(0, 1), y_range=(0, 1))
            agg = canvas.points(frame, "x", "y", agg=ds.mean("v"))
            image = tf.shade(agg, cmap=plt.get_cmap("viridis"), how="linear", span=(0, 1))
            image.to_numpy()
        return call

    def tools(n):
        x, y, value, radius = points(n)
        found = {
            "raster": vorla(vorla_request(x, y, value, radius, "Raster")),
            "mpl_png": matplotlib_to(x, y, value, radius, "png"),
            "shade": datashader_image(x, y, value),
        }
        # A million-element SVG takes matplotlib minutes per render and says nothing the 100k
        # comparison does not.
        if n <= 100_000:
            found["svg"] = vorla(vorla_request(x, y, value, radius, "Vector"))
            found["mpl_svg"] = matplotlib_to(x, y, value, radius, "svg")
        return found

    for call in tools(1_000).values():
        call()
    print(f"scatter on {SIDE} x {SIDE}, Viridis colours, radius 1-3 px: median ms per render")

    for n in counts:
        runs = 5 if n <= 100_000 else 3
        t = {name: median_ms(call, runs) for name, call in tools(n).items()}
        rows = [("vorla raster", "raster", None),
                ("matplotlib png", "mpl_png", "raster"),
                ("datashader shade", "shade", "raster"),
                ("vorla svg", "svg", None),
                ("matplotlib svg", "mpl_svg", "svg")]
        for label, name, versus in rows:
            if name not in t:
                continue
            ms = t[name]
            ratio = f"  {ms / t[versus]:6.2f} x vorla {versus}" if versus else ""
            print(f"n={n:<10,} {label:<17} {ms:9.1f} ms{ratio}", flush=True)
    print("calls without drawing work: median ms per call")
    empty = dict(plot_type="LayeredPlot", plot_params={"layers": []})
    x, y, value, radius = points(1)
    one_point = vorla_request(x, y, value, radius, "Raster")["plot_params"]["layers"][0]
    ten_layers = dict(width=400, height=300, format="Raster", plot_type="LayeredPlot",
                      plot_params={"layers": [one_point] * 10})
    x, y, value, radius = points(1_000_000)
    pick_request = vorla_request(x, y, value, radius, "Raster")

    def pick():
        async def call():
            return await internal.pick_py(SIDE / 2, SIDE / 2, **pick_request)
        loop.run_until_complete(call())

    for label, call, runs in [
            ("empty request, Vector", vorla(dict(empty, format="Vector")), 9),
            ("empty request, Raster 400 x 300", vorla(dict(empty, format="Raster", width=400, height=300)), 9),
            ("10 one-point layers, Raster 400 x 300", vorla(ten_layers), 9),
            ("pick on 1,000,000 points", pick, 5)]:
        print(f"{label:<40} {median_ms(call, runs):9.1f} ms", flush=True)
    loop.close()


if __name__ == "__main__":
    main([int(a) for a in sys.argv[1:]] or [10_000, 100_000, 1_000_000, 4_000_000])
