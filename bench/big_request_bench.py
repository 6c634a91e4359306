"""Large requests, each in a fresh process: wall time of the call and the process's peak resident
memory. A 1M-point SVG scatter with a colour column and a 34M-point raster scatter, their columns
plain Python lists (of 64-bit values), shapes the per-call bounds must leave drawable.

    PYTHONPATH=python .venv/bin/python bench/big_request_bench.py
"""
import subprocess
import sys

CHILD = """
import asyncio, resource, time
import vorla._internal as internal
n, fmt, side, color = {n}, {fmt!r}, {side}, {color}
cycle = [0.25, 0.5, 0.75, 0.6]
layer = {{"position_x": {{"dtype": "Float32", "values": cycle * (n // 4)}},
          "position_y": {{"dtype": "Float32", "values": cycle[::-1] * (n // 4)}}}}
if color:
    layer["fill_color"] = {{"color_mode": "Quantitative", "color_params": {{
        "values": {{"dtype": "Float32", "values": cycle * (n // 4)}},
        "colormap": "Viridis", "domain": [0.0, 1.0]}}}}
request = dict(width=side, height=side, format=fmt, plot_type="LayeredPlot",
               plot_params={{"layers": [{{"layer_type": "PointLayer", "layer_params": layer}}]}})
async def main():
    started = time.perf_counter()
    answer = await internal.render_py(**request)
    return time.perf_counter() - started, len(answer)
seconds, size = asyncio.run(main())
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print(f"{{seconds:.2f}} {{peak:.0f}} {{size}}")
"""

CASES = [("SVG scatter, 1M inline points with colours", 1_000_000, "Vector", 1000, True),
         ("raster scatter, 34M inline points", 34_000_000, "Raster", 1000, False)]


def main():
    for name, n, fmt, side, color in CASES:
        done = subprocess.run([sys.executable, "-c", CHILD.format(n=n, fmt=fmt, side=side, color=color)],
                              capture_output=True, text=True)
        if done.returncode != 0:
            print(f"{name}: failed: {done.stderr.strip().splitlines()[-1]}")
            continue
        seconds, peak, size = done.stdout.split()
        print(f"{name}: {seconds} s, peak resident {peak} MB, answer {int(size) / 1e6:.1f} MB")


if __name__ == "__main__":
    main()
