"""Extent and 256-bin histogram of 10,000,000 random float32 values with vorla's GPU and CPU
reductions and with numpy, in the same run: `python bench/reduce_bench.py <reduce_bench>`."""
import subprocess
import sys
import tempfile
import time

import numpy as np

COUNT = 10_000_000
BINS = 256
RUNS = 5


def best_ms(f) -> tuple[float, object]:
    best, out = float("inf"), None
    for _ in range(RUNS):
        t0 = time.perf_counter()
        out = f()
        best = min(best, (time.perf_counter() - t0) * 1000)
    return best, out


def main(program: str) -> int:
    rng = np.random.default_rng(0)
    data = rng.normal(0.0, 1.0, COUNT).astype(np.float32)
    with tempfile.NamedTemporaryFile(suffix=".f32") as f:
        data.tofile(f.name)
        print(f"{COUNT:,} float32 values, extent and {BINS}-bin histogram over the extent")
        out = subprocess.run([program, f.name, str(BINS), str(RUNS)], capture_output=True, text=True)
        sys.stdout.write(out.stdout)
        sys.stderr.write(out.stderr)
    ms, (lo, hi) = best_ms(lambda: (data.min(), data.max()))
    print(f"numpy min/max      {ms:8.1f} ms  (best of {RUNS})  extent ({lo:.9g}, {hi:.9g})")
    ms, (counts, _) = best_ms(lambda: np.histogram(data, bins=BINS, range=(lo, hi)))
    print(f"numpy histogram    {ms:8.1f} ms  (best of {RUNS})  total {int(counts.sum())}, "
          f"bin 128 {int(counts[128])}")
    return out.returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
