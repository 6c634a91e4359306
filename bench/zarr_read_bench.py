"""Reads a 4096 x 4096 uint16 array in 256 x 256 blosc-lz4 chunks from a local directory with
vorla's reader and with zarr-python, in the same run: `python bench/zarr_read_bench.py <reader>`."""
import subprocess
import sys
import tempfile
import time

import numpy as np
import zarr
from zarr.codecs import BloscCodec

RUNS = 5


def main(reader: str) -> int:
    with tempfile.TemporaryDirectory() as tmp:
        rng = np.random.default_rng(0)
        # Smooth data with noise: compresses like an image, not like zeros.
        base = (np.add.outer(np.arange(4096), np.arange(4096)) % 4096).astype(np.uint16)
        data = base + rng.integers(0, 64, size=base.shape, dtype=np.uint16)
        a = zarr.create_array(f"{tmp}/store", name="img", shape=data.shape, chunks=(256, 256), dtype="uint16",
                              compressors=BloscCodec(cname="lz4", clevel=5, shuffle="shuffle"))
        a[...] = data
        best = float("inf")
        for _ in range(RUNS):
            t0 = time.perf_counter()
            back = zarr.open_array(f"{tmp}/store", path="img", mode="r")[...]
            best = min(best, (time.perf_counter() - t0) * 1000)
        print("4096 x 4096 uint16, 256 x 256 blosc-lz4 chunks, local directory")
        out = subprocess.run([reader, f"{tmp}/store", "img", str(RUNS)], capture_output=True, text=True)
        sys.stdout.write(out.stdout)
        sys.stderr.write(out.stderr)
        print(f"zarr-python  {best:8.1f} ms  (best of {RUNS}, sum {int(back.sum(dtype=np.uint64))})")
        return out.returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
