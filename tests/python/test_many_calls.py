"""Many calls: memory over thousands of repeated calls, hundreds of calls in flight on one event
loop, and storms of cancelled calls. Each scenario runs in a child process of its own, so that
its thread and memory figures are its own and a crash shows as a crash."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Shared by the child scripts: requests whose right answers differ from call to call.
PRELUDE = textwrap.dedent("""
    import asyncio, gc, json, os, random, sys, weakref

    def f32(values):
        return {"dtype": "Float32", "values": [float(v) for v in values]}

    def points(layer_id, color, xs=(0.25, 0.75), radius=3.0):
        return {"layer_id": layer_id, "position_x": f32(xs), "position_y": f32([0.5] * len(xs)),
                "point_radius": {"size_mode": "UniformSize", "size_params": radius},
                "fill_color": {"color_mode": "UniformRgb", "color_params": list(color)}}

    def request(*layers, width=16, height=16, layer_type="PointLayer", **kwds):
        return dict(width=width, height=height, aspect_ratio_mode="Ignore", plot_type="LayeredPlot",
                    plot_params={"layers": [{"layer_type": layer_type, "layer_params": l}
                                            for l in layers]}, **kwds)

    def pixel(result, width, x, y):
        at = (y * width + x) * 4
        return tuple(result[at:at + 4])

    def threads():
        return len(os.listdir("/proc/self/task"))
""")


def run_child(code, *args, timeout, env=None):
    # The child finds what this process finds (the package and the test-only bridge module).
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p), **(env or {}))
    out = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(code), *map(str, args)],
                         capture_output=True, text=True, timeout=timeout, env=env)
    assert out.returncode == 0, out.stderr[-4000:]
    return json.loads(out.stdout.splitlines()[-1])


# ---- memory over many calls -----------------------------------------------------------------------

# Every call of a run is the same kind of call; the first `warm` calls (driver and allocator
# warm-up) are not measured. VORLA_MEMORY_CALLS sets the measured count: 300 keeps `make test`
# short, 3000 is the full run.
MEMORY_CALLS = int(os.environ.get("VORLA_MEMORY_CALLS", "300"))

# The driver starts threads for every device, and glibc spreads new threads over many arenas, each
# of which keeps some of the memory freed in it: with the default allocator the resident size
# climbs by about 100 MB over the first few hundred calls and then levels off, while the heap in
# use stays flat. One arena takes that retention out, so that the resident size shows what calls
# keep (memory the driver maps for itself included).
MEMORY_ENV = {"MALLOC_ARENA_MAX": "1"}

MEMORY_SCRIPT = """
    import ctypes
    import vorla._internal as m

    class MallInfo2(ctypes.Structure):
        _fields_ = [(n, ctypes.c_size_t) for n in
                    ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks",
                     "uordblks", "fordblks", "keepcost")]
    libc = ctypes.CDLL(None)
    libc.mallinfo2.restype = MallInfo2

    def figures():
        with open("/proc/self/status") as f:
            rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
        info = libc.mallinfo2()
        return rss * 1024, info.uordblks + info.hblkhd  # resident, heap in use

    kind, warm, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    fixed = request(points("p", (200, 10, 10)), width=64, height=64)
    calls = {
        "raster": lambda: m.render_py(**fixed),
        "vector": lambda: m.render_py(format="Vector", **fixed),
        "pick": lambda: m.pick_py(16.0, 32.0, **fixed),
        # Another request every time: other data, colour and size.
        "mutated": lambda: m.render_py(**request(
            points("p", (i % 256, 10, 10), xs=[(i * k % 97) / 97 for k in range(1, 40)]),
            width=64 + i % 5, height=64)),
        # One fails before the device is made (a column too short), one after it (the canvas).
        "failing": lambda: m.render_py(**failing[i % 2]),
    }
    failing = [request(points("p", (1, 2, 3)) | {"position_y": f32([0.5])}),
               request(points("p", (1, 2, 3)), width=9000)]

    async def main():
        global i
        # Worker threads keep state of their own (memo maps, driver and allocator caches), filled
        # by the first calls that happen to run on them: bursts of calls in flight reach every
        # worker before measuring, so that a thread's first call late in the run is not read as
        # growth.
        i = 0
        for _ in range(4):
            await asyncio.gather(*(calls[kind]() for _ in range(2 * (os.cpu_count() or 1))),
                                 return_exceptions=True)
        samples = []
        for i in range(warm + count):
            try:
                await calls[kind]()
            except m.TaskFailure:
                if kind != "failing":
                    raise
            else:
                if kind == "failing":
                    sys.exit("the failing call succeeded")
            if i >= warm:
                samples.append(figures())
        return samples

    print(json.dumps(asyncio.run(main())))
"""


@pytest.mark.timeout(1800)
@pytest.mark.parametrize("kind", ["raster", "mutated", "vector", "pick", "failing"])
def test_memory_stays_flat_over_many_calls(kind):
    samples = run_child(MEMORY_SCRIPT, kind, 50, MEMORY_CALLS, timeout=1800, env=MEMORY_ENV)
    window = MEMORY_CALLS // 6  # 500 of 3000
    mb = 1 << 20

    def peak(part, column):
        return max(s[column] for s in part) / mb

    first, last = samples[:window], samples[-window:]
    assert peak(last, 0) - peak(first, 0) < 3, (peak(first, 0), peak(last, 0))
    # The heap in use varies by about 0.1 MB from call to call: a leak of 2 KB per call shows
    # over the default count, one of 200 bytes over the full run.
    assert peak(last, 1) - peak(first, 1) < 0.5, (peak(first, 1), peak(last, 1))


# ---- a long session of every layer type -----------------------------------------------------------

# Renders of every layer type in turn (and plots of many axes and legends, the text-heavy kind), one
# after another as a long-lived process makes them. The driver's code and the memory a render maps
# must be given back: a process has a fixed number of memory mappings (65,530 by default), and a
# render that leaves some behind ends the session with a crash once they are spent.
SESSION_SCRIPT = """
    import pathlib, tempfile
    import vorla._internal as m
    import vorla.zarr as host
    from every_layer_support import LAYER_TYPES, layer_request, write_stores

    for name, path in write_stores(pathlib.Path(tempfile.mkdtemp())).items():
        host.register_directory_store(name, path)

    def layer(layer_type, layer_id, **params):
        return {"layer_type": layer_type, "layer_params": {"layer_id": layer_id, **params}}

    # Ten axes around a plot with two legends: some sixty labels a render.
    axes = request(width=200, height=160, margin_left=40, margin_bottom=40, margin_top=30,
                   margin_right=60)
    axes["plot_params"]["layers"] = (
        [layer("AxisLinearLayer", f"axis{i}", position=["Bottom", "Left", "Top", "Right"][i % 4])
         for i in range(10)] +
        [layer("LegendColormapQuantitativeLayer", "colours", title="colours", colormap="Viridis",
               orientation="Vertical", scale={"domain": [0.0, 1.0], "range": [0.0, 1.0], "clamp": False}),
         layer("LegendPointSizeQuantitativeLayer", "sizes", title="sizes")])
    every_type = [layer_request(t) for t in LAYER_TYPES]
    rounds = int(sys.argv[1])

    def figures():
        with open("/proc/self/maps") as f:
            mappings = sum(1 for _ in f)
        with open("/proc/self/status") as f:
            rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
        return mappings, rss * 1024

    async def main():
        samples = []
        for i in range(rounds):
            for r in every_type:
                await m.render_py(**r)
            await m.render_py(**axes)
            await m.render_py(format="Vector", **axes)
            samples.append(figures())
        return samples

    print(json.dumps(asyncio.run(main())))
"""

SESSION_ROUNDS = int(os.environ.get("VORLA_SESSION_ROUNDS", "40"))


@pytest.mark.timeout(1800)
def test_a_long_session_of_every_layer_type_keeps_mappings_and_memory_flat():
    samples = run_child(SESSION_SCRIPT, SESSION_ROUNDS, timeout=1800, env=MEMORY_ENV)
    # The first rounds warm the driver, the allocator and the memo maps up; the rest must be flat.
    # Each round renders 27 plots, over a hundred labels among them: a label that kept its two
    # mappings would add hundreds of mappings a round.
    warm = SESSION_ROUNDS // 4
    first, last = samples[warm:warm + 5], samples[-5:]
    mappings_first, mappings_last = max(s[0] for s in first), max(s[0] for s in last)
    assert mappings_last - mappings_first < 20, (mappings_first, mappings_last)
    mb = 1 << 20
    rss_first, rss_last = max(s[1] for s in first) / mb, max(s[1] for s in last) / mb
    assert rss_last - rss_first < 8, (rss_first, rss_last)


# ---- calls in flight at once ----------------------------------------------------------------------

IN_FLIGHT_SCRIPT = """
    import _vorla_test_bridge as m

    def expect(i):
        # (how the call is made, what checks its outcome): five kinds, valid and invalid.
        color = (i % 251, (7 * i) % 256, 200)
        kind = i % 5
        if kind == 0:
            return (lambda: m.render_py(**request(points(f"p{i}", color, xs=[0.5], radius=4.0))),
                    lambda r: pixel(r, 16, 8, 8) == color + (255,) and pixel(r, 16, 0, 0) == (0, 0, 0, 0)
                    and len(r) == 16 * 16 * 4 + 1)
        if kind == 1:
            x = 4.0 if i % 2 else 12.0
            return (lambda: m.pick_py(x, 8.0, **request(points(f"p{i}", color))),
                    lambda r: r["screen_coord"] == {"x": x, "y": 8.0}
                    and r["data_coord"] == {"TwoD": {"x": x / 16, "y": 0.5}}
                    and r["layer_results"] == [{"layer_id": f"p{i}", "info": {
                        "index": "0" if x < 8 else "1", "x": "0.25" if x < 8 else "0.75", "y": "0.5"}}])
        if kind == 2:
            return (lambda: m.render_py(**request(points(f"p{i}", color), layer_type=f"Nope{i}")),
                    lambda e: isinstance(e, m.TaskFailure) and f"Unknown layer type: Nope{i}" in str(e))
        if kind == 3:
            layer = points(f"p{i}", color) | {"position_y": f32([0.5] * (i % 7 + 3))}
            return (lambda: m.render_py(**request(layer)),
                    lambda e: isinstance(e, m.TaskFailure)
                    and f"position_y has length {i % 7 + 3} but position_x has length 2" in str(e))
        return (lambda: m.render_py(**request(points(f"p{i}", color), width=9000)),
                lambda e: isinstance(e, m.TaskFailure) and "Canvas width 9000" in str(e))

    async def main():
        await m.render_py(**request(points("warm", (1, 2, 3))))
        base = threads()
        cases = [expect(i) for i in range(500)]
        futures = [call() for call, _ in cases]  # all 500 started before any is awaited
        most_threads = most_contexts = 0
        while not all(f.done() for f in futures):
            most_threads = max(most_threads, threads())
            most_contexts = max(most_contexts, m.gpu_contexts_in_use())
            await asyncio.sleep(0.002)
        wrong = [i for i, (f, (_, check)) in enumerate(zip(futures, cases))
                 if not check(f.exception() if f.exception() else f.result())]
        return {"wrong": wrong, "base": base, "most_threads": most_threads,
                "most_contexts": most_contexts}

    print(json.dumps(asyncio.run(main())))
"""


@pytest.mark.timeout(900)
def test_five_hundred_calls_in_flight_on_one_loop():
    # The entry functions of the test-only module (the extension's code) let the test watch the GPU
    # contexts held. With four workers, calls beyond four wait for a context while others run;
    # without that bound, calls suspended after making their device would hold 500 software
    # devices (and the driver's threads for each) at once.
    out = run_child(IN_FLIGHT_SCRIPT, timeout=900, env={"VORLA_WORKER_THREADS": "4"})
    assert out["wrong"] == []
    assert 1 <= out["most_contexts"] <= 4, out


# ---- cancellation storms ---------------------------------------------------------------------------

STORM_SCRIPT = """
    import types
    import _vorla_test_bridge as bridge

    class SlowHost(types.ModuleType):
        # Store reads that take a while, so that cancellations land while a call waits for one.
        def __init__(self):
            super().__init__("vorla.zarr")

        async def zarr_get(self, store, key):
            await asyncio.sleep(random.uniform(0, 0.03))
            return key.encode()

    sys.modules["vorla.zarr"] = SlowHost()
    random.seed(int(sys.argv[1]))

    def settled(base):
        gc.collect()
        return (threads(), bridge.gpu_contexts_in_use(), len(asyncio.all_tasks()) - 1) == base

    async def main():
        a, b, text = float("1.5"), float("2.5"), "".join(["s", "1"])
        tracked = (a, b, text)
        plain = request(points("p", (9, 8, 7)))
        await bridge.render_py(**plain)
        await bridge.read(text, "k", True, None)
        gc.collect()
        base = (threads(), bridge.gpu_contexts_in_use(), len(asyncio.all_tasks()) - 1)
        counts = [sys.getrefcount(o) for o in tracked]

        makers = [
            lambda i: bridge.render_py(**plain),
            lambda i: bridge.pick_py(a, b, **plain),
            lambda i: bridge.render_py(**request(points("p", (1, 2, 3)), layer_type="Nope")),
            lambda i: bridge.read(text, f"key{i}", True, None),
        ]
        futures, kinds = [], []
        for i in range(500):
            kind = random.randrange(len(makers))
            future = makers[kind](i)
            asyncio.get_running_loop().call_later(random.uniform(0, 0.2), future.cancel)
            futures.append(future)
            kinds.append(kind)
            if random.random() < 0.2:
                await asyncio.sleep(random.uniform(0, 0.005))
        await asyncio.wait(futures)

        # Calls that finished before their cancellation still answer right.
        right = {0: lambda r: pixel(r, 16, 4, 8) == (9, 8, 7, 255),
                 1: lambda r: r["layer_results"][0]["layer_id"] == "p",
                 2: lambda e: isinstance(e, bridge.TaskFailure),
                 3: lambda r: r.startswith(b"key")}
        wrong, cancelled = [], 0
        for i, (f, kind) in enumerate(zip(futures, kinds)):
            if f.cancelled():
                cancelled += 1
            elif not right[kind](f.exception() or f.result()):
                wrong.append(i)

        refs = [weakref.ref(f) for f in futures]
        del futures, future, f
        for _ in range(600):  # threads of dropped devices and the host's reads wind down
            if settled(base):
                break
            await asyncio.sleep(0.05)
        after = (threads(), bridge.gpu_contexts_in_use(), len(asyncio.all_tasks()) - 1)

        # The next call works and lets go of what the storm's calls left for release. A storm
        # call's last reference can be let go on a worker just after that (a busy machine), so
        # later calls release it; a future kept for good stays alive through all of them.
        next_call = await bridge.render_py(**plain)
        for _ in range(100):
            gc.collect()
            if not any(r() is not None for r in refs):
                break
            await asyncio.sleep(0.05)
            await bridge.read(text, "k", True, None)
        return {"wrong": wrong, "cancelled": cancelled, "base": base, "after": after,
                "next_works": pixel(next_call, 16, 12, 8) == (9, 8, 7, 255),
                "counts_kept": [sys.getrefcount(o) for o in tracked] == counts,
                "futures_alive": sum(r() is not None for r in refs)}

    print(json.dumps(asyncio.run(main())))
"""


@pytest.mark.timeout(900)
@pytest.mark.parametrize("seed", [1, 2])
def test_cancelled_storm_leaves_nothing_behind(seed):
    out = run_child(STORM_SCRIPT, seed, timeout=900)
    assert out["wrong"] == []
    assert 0 < out["cancelled"] < 500
    assert out["after"] == out["base"]  # threads, GPU contexts held, tasks on the loop
    assert out["next_works"]
    assert out["counts_kept"]
    assert out["futures_alive"] == 0
