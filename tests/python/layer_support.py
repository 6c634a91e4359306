"""What the layer tests from Python share: one awaited entry call, columns, layered plots of one
layer type, the raster result as an image, the message a failing call ends with, and a fresh
process for a request that may take the machine's memory."""
import asyncio
import resource
import subprocess
import sys
import time

import numpy as np

import vorla._internal as internal


def run(function, *args, **kwds):
    async def call():
        return await function(*args, **kwds)
    return asyncio.run(call())


def column(values, dtype="Float32"):
    return {"dtype": dtype,
            "values": [float(v) if dtype.startswith("Float") else int(v) for v in values]}


def f32(values):
    return column(values)


def layered_plot(layer_type, *params):
    return {"plot_type": "LayeredPlot",
            "plot_params": {"layers": [{"layer_type": layer_type, "layer_params": p} for p in params]}}


def request(layer_type, *params, **view):
    """A render or pick request of `layer_type` layers; `view` holds the size, margins, ..."""
    return {**view, **layered_plot(layer_type, *params)}


def render(**kwds):
    return run(internal.render_py, **kwds)


def pick(x, y, **kwds):
    return run(internal.pick_py, x, y, **kwds)


def rgba(result, width, height):
    """A raster result as rows of RGBA pixels; the trailing flag byte must be 0."""
    assert len(result) == width * height * 4 + 1 and result[-1] == 0
    return np.frombuffer(result[:-1], dtype=np.uint8).reshape(height, width, 4)


def failure_of(function, *args, **kwds):
    """The message of the TaskFailure the call ends with."""
    try:
        run(function, *args, **kwds)
    except internal.TaskFailure as failure:
        return str(failure)
    raise AssertionError("the call did not fail")


def run_capped(code, limit=None, timeout=120):
    """Runs the Python `code` in a fresh process, capped at `limit` bytes of address space when
    given; the finished process and its seconds."""
    def cap():
        if limit:
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    started = time.monotonic()
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=timeout, preexec_fn=cap)
    return done, time.monotonic() - started
