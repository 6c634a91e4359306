"""vorla in a service's process: the interpreter exiting while calls run, forked workers, and calls
that time out while their store's reads fail. Each case runs in processes of its own: what fails
here ends a process (a crash, a hang), not a call."""
import json
import os
import re
import shutil
import subprocess
import sys
import textwrap
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

# The crashes these cases guard against came in a fraction of runs, so each shape runs many times.
EXIT_RUNS = 30
# How many processes run at once: the machine's cores are shared with the other tests' workers.
AT_ONCE = 4


def run_many(code, runs, *args, timeout=120, at_once=AT_ONCE):
    """Runs `code` in `runs` fresh interpreters, `at_once` at a time; answers their CompletedProcess."""
    def one(i):
        try:
            return subprocess.run([sys.executable, "-c", code, str(i), *map(str, args)],
                                  capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired as e:
            return subprocess.CompletedProcess(e.cmd, "hung", e.stdout or "", e.stderr or "")
    with ThreadPoolExecutor(at_once) as pool:
        return list(pool.map(one, range(runs)))


POINTS = """
f32 = lambda v: {"dtype": "Float32", "values": v}
req = dict(width=200, height=150, plot_type="LayeredPlot", plot_params={"layers": [
    {"layer_type": "PointLayer", "layer_params": {"layer_id": "p", "position_x": f32([0.2, 0.5]),
                                                  "position_y": f32([0.3, 0.7])}}]})
"""

EXIT_SHAPES = {
    # The main thread returns while a daemon thread's loop keeps renders running.
    "daemon thread loop": POINTS + """
import asyncio, threading, time, vorla
def serve():
    async def main():
        while True:
            await asyncio.gather(*(vorla.render_py(**req) for _ in range(8)))
    asyncio.run(main())
threading.Thread(target=serve, daemon=True).start()
time.sleep(0.5)
""",
    # A shutdown handler ends the process from a coroutine while calls run.
    "sys.exit from a coroutine": POINTS + """
import asyncio, sys, vorla
async def main():
    calls = [asyncio.ensure_future(vorla.render_py(**req)) for _ in range(8)]
    await asyncio.sleep(0.3)
    sys.exit(int(sys.argv[2]))
asyncio.run(main())
""",
}


@pytest.mark.timeout(600)
@pytest.mark.parametrize("shape, status", [("daemon thread loop", 0), ("sys.exit from a coroutine", 0),
                                           ("sys.exit from a coroutine", 3)])
def test_exit_with_calls_in_flight_ends_with_the_interpreters_status(shape, status):
    runs = EXIT_RUNS if status == 0 else 4
    outcomes = run_many(EXIT_SHAPES[shape], runs, status)
    wrong = [(o.returncode, o.stderr[-500:]) for o in outcomes if o.returncode != status]
    assert not wrong, f"{len(wrong)} of {runs} runs: {wrong[:3]}"


def test_a_call_started_after_the_exit_hook_is_refused():
    # A hook registered before vorla's runs after it: its call could never be answered, so it is
    # refused at once rather than left waiting for ever.
    code = POINTS + textwrap.dedent("""
        import asyncio, atexit
        def late():
            import vorla
            async def main():
                try:
                    await vorla.render_py(**req)
                except RuntimeError as e:
                    print("refused:", e)
            asyncio.run(main())
        atexit.register(late)
        import vorla
        async def first():
            return await vorla.render_py(**req)
        asyncio.run(first())
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout == "refused: cannot start a vorla call after interpreter shutdown\n"


# ---- exit after a varied mix of calls --------------------------------------------------------------

# Calls of every layer type (raster, SVG, pick, brush, extent, script) and text in a face fetched
# from the font store, from threads of their own; then the process exits at once, by `how`. A
# thread of vorla still tearing down its thread-local objects (memo maps holding parsed faces) or
# the drivers' per-thread data while the libraries' exit finalizers run ended such processes with
# a crash in a few percent of runs on a loaded machine.
MIX = """
import asyncio, atexit, json, os, random, sys, threading, time

def threads_of_vorla():
    names = []
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{tid}/comm") as f:
                names.append(f.read().strip())
        except OSError:
            pass  # ended while listed
    return sorted(n for n in names if n.startswith("vorla"))

# Registered before vorla's own hook, so it runs after it: by then every thread of vorla has been
# joined, and nothing of vorla runs beside what exits after. A joined thread may take a moment more
# to leave the kernel's lists. Only once every call has been answered: the driver's threads of a
# device still in use carry the name of the thread of vorla that started them.
answered_all = False
def report_threads_left():
    if not answered_all:
        return
    for _ in range(100):
        left = threads_of_vorla()
        if not left:
            return
        time.sleep(0.01)
    print("threads of vorla at exit:", left, file=sys.stderr, flush=True)
atexit.register(report_threads_left)

import vorla, vorla.zarr as host

seed, how, root = int(sys.argv[1]), sys.argv[2], sys.argv[3]
with open(os.path.join(root, "mix.json")) as f:
    mix = json.load(f)
for name, directory in mix["stores"].items():
    host.register_directory_store(name, directory)
host.register_font_directory(mix["fonts"])
rng = random.Random(seed)

BRUSH = {"screen_vertices": [{"x": 4.0, "y": 4.0}, {"x": 60.0, "y": 44.0}], "brush_mode": "Polygon",
         "brush_units_mode_x": "Pixels", "brush_units_mode_y": "Pixels"}
CALLS = {
    "raster": lambda r: vorla.render_py(**r),
    "vector": lambda r: vorla.render_py(format="Vector", **r),
    "pick": lambda r: vorla.pick_py(32.0, 24.0, **r),
    "brush": lambda r: vorla.brush_py(BRUSH, **r),
    "extent": lambda r: vorla.extent_py(**r),
}
FACES = ["Example", "Helvetica", "Times"]

def plan():
    calls = []
    for _ in range(rng.randint(3, 6)):
        request = rng.choice(mix["requests"])
        if rng.random() < 0.4:  # text, most often in the fetched face
            request = json.loads(json.dumps(mix["text"]))
            request["plot_params"]["layers"][0]["layer_params"]["font_family"] = rng.choice(FACES)
            request["plot_params"]["layers"][0]["layer_params"]["text_vec"] = [str(rng.random())]
        calls.append((rng.choice(list(CALLS) + ["script"]), request))
    return calls

answered = []
def serve(calls):
    async def main():
        for kind, request in calls:
            try:
                if kind == "script":
                    vorla.render_to_script_py(code_format="ScriptPython", **request)
                else:
                    await CALLS[kind](request)
            except vorla._internal.TaskFailure:
                pass  # a pick or brush a layer type does not answer
            answered.append(kind)
    asyncio.run(main())

plans = [plan() for _ in range(rng.randint(2, 4))]
# Now and then the process exits while the calls still run.
in_flight = rng.random() < 0.25
threads = [threading.Thread(target=serve, args=(p,), daemon=in_flight) for p in plans]
for t in threads:
    t.start()
if in_flight:
    time.sleep(rng.uniform(0.05, 0.5))
else:
    for t in threads:
        t.join()
    assert len(answered) == sum(map(len, plans)), "a call was not answered"
    answered_all = True
print("calls", len(answered), flush=True)
if how == "sys.exit":
    sys.exit(3)
if how == "raise":
    raise RuntimeError("the service failed")
if how == "os._exit":
    os._exit(4)
"""

EXIT_STATUS = {"return": 0, "sys.exit": 3, "raise": 1, "os._exit": 4}


@pytest.fixture(scope="module")
def mix_root(tmp_path_factory):
    """The requests, stores and font store the mixed processes share, written once."""
    from every_layer_support import LAYER_TYPES, layer_request, write_stores
    root = tmp_path_factory.mktemp("mix")
    fonts = root / "fonts" / "Example" / "Normal"
    fonts.mkdir(parents=True)
    shutil.copy("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", fonts / "Normal.ttf")
    text = layer_request("TextLayer")
    (root / "mix.json").write_text(json.dumps({
        "stores": {name: str(path) for name, path in write_stores(root).items()},
        "fonts": str(root / "fonts"),
        "requests": [layer_request(t) for t in LAYER_TYPES],
        "text": text}))
    return root


# Many fresh processes, a few at a time: the crashes came in a few of a hundred. VORLA_EXIT_PROCESSES
# sets how many processes each way of exiting runs (a soak: several hundred), VORLA_EXIT_AT_ONCE how
# many run at once (more than the cores: the load made the crash likely).
@pytest.mark.timeout(3600)
@pytest.mark.parametrize("how", list(EXIT_STATUS))
def test_processes_that_made_varied_calls_exit_with_their_status(mix_root, how):
    runs = int(os.environ.get("VORLA_EXIT_PROCESSES", 4))
    at_once = int(os.environ.get("VORLA_EXIT_AT_ONCE", AT_ONCE))
    outcomes = run_many(MIX, runs, how, mix_root, at_once=at_once, timeout=300)
    wrong = [(o.returncode, o.stdout[-200:], o.stderr[-1500:]) for o in outcomes
             if o.returncode != EXIT_STATUS[how] or not o.stdout.startswith("calls ")
             or "threads of vorla at exit" in o.stderr]
    assert not wrong, f"{len(wrong)} of {runs} processes: {wrong[:3]}"


# ---- forked workers ------------------------------------------------------------------------------

FORK = POINTS + """
import asyncio, os, pickle, sys, threading
import multiprocessing as mp
import vorla

how, busy = sys.argv[2], sys.argv[3] == "busy"

def answers():
    async def all4():
        return (await vorla.render_py(**req), await vorla.render_py(**dict(req, format="Vector")),
                await vorla.pick_py(50, 60, **req), await vorla.extent_py(**req))
    return pickle.dumps(asyncio.run(asyncio.wait_for(all4(), 60)))

parent = answers()
# A service forks while other threads' calls are making devices, compiling and drawing.
stop = threading.Event()
def serve():
    async def main():
        while not stop.is_set():
            await asyncio.gather(*(vorla.render_py(**req) for _ in range(6)),
                                 vorla.render_py(**dict(req, format="Vector")))
    asyncio.run(main())
server = threading.Thread(target=serve)
if busy:
    server.start()
    stop.wait(0.2 + 0.1 * (int(sys.argv[1]) % 8))
if how == "os.fork":
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.write(w, answers())
        os._exit(0)
    os.close(w)
    with os.fdopen(r, "rb") as f:
        children = [f.read()]
    assert os.waitpid(pid, 0)[1] == 0, "the child ended otherwise"
else:
    with mp.get_context("fork").Pool(2) as pool:
        children = pool.starmap(answers, [()] * 4)
assert all(c == parent for c in children), "a child answered otherwise"
assert answers() == parent, "the parent answers otherwise after the fork"
stop.set()
if busy:
    server.join()
assert pickle.loads(parent)[2], "the pick found nothing: a pick that answers nothing shows nothing"
print("same", len(children))
"""


# Forked with calls in flight, a child met the driver's process-wide state half-changed in a
# fraction of runs (a lock held for good, a crash in its first compile), so that shape runs often.
@pytest.mark.timeout(600)
@pytest.mark.parametrize("how", ["os.fork", "multiprocessing"])
@pytest.mark.parametrize("mode, runs", [("idle", 1), ("busy", 12)])
def test_forked_children_answer_as_the_parent(how, mode, runs):
    outcomes = run_many(FORK, runs, how, mode, timeout=180)
    wrong = [(o.returncode, o.stderr[-1500:]) for o in outcomes
             if o.returncode != 0 or not o.stdout.startswith("same")]
    assert not wrong, f"{len(wrong)} of {runs} runs: {wrong[:2]}"


# ---- forked while long draws run -----------------------------------------------------------------

# Scatters of a size the request chooses, and calls drawing on a thread of their own as a service's
# loop does.
DRAWS = """
import asyncio, os, sys, threading, time
import numpy as np
import vorla

def scatter(n, side, radius):
    rng = np.random.default_rng(n)
    column = lambda a: {"dtype": "Float32", "values": a.astype(np.float32).tolist()}
    return dict(width=side, height=side, plot_type="LayeredPlot", plot_params={"layers": [
        {"layer_type": "PointLayer", "layer_params": {
            "layer_id": "p", "position_x": column(rng.random(n)), "position_y": column(rng.random(n)),
            "point_radius": {"size_mode": "UniformSize", "size_params": float(radius)}}}]})

def draw_in_background(request, calls):
    started = threading.Event()
    def serve():
        async def main():
            started.set()
            await asyncio.gather(*(vorla.render_py(**request) for _ in range(calls)))
        asyncio.run(main())
    thread = threading.Thread(target=serve)
    thread.start()
    started.wait()
    return thread

def draw(request):
    async def one():
        return await vorla.render_py(**request)
    return asyncio.run(one())

small = scatter(3, 100, 4)
"""

# A pre-forking server's worker: forked while the parent's calls draw for seconds, it draws once
# and leaves as a script does. What it printed is still in its buffer when it leaves.
CHILD_LEAVES = DRAWS + """
how = sys.argv[2]
server = draw_in_background(scatter(60_000, 2048, 30), 2)
time.sleep(0.3 + 0.1 * (int(sys.argv[1]) % 5))
pid = os.fork()
if pid:
    status = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
    server.join()
    print("child ended", status)
    sys.exit(0)
print("child drew", len(draw(small)))
if how == "sys.exit":
    sys.exit(5)
if how == "raise":
    raise RuntimeError("the worker failed")
"""


@pytest.mark.timeout(600)
@pytest.mark.parametrize("how, status, runs", [("sys.exit", 5, 10), ("return", 0, 3), ("raise", 1, 3)])
def test_a_child_forked_while_calls_draw_leaves_with_its_own_status(how, status, runs):
    outcomes = run_many(CHILD_LEAVES, runs, how, timeout=240)
    wrong = [(o.returncode, o.stdout[-200:], o.stderr[-1500:]) for o in outcomes
             if o.returncode != 0 or f"child ended {status}\n" not in o.stdout
             or not re.search(r"^child drew [1-9]", o.stdout, re.M)]
    assert not wrong, f"{len(wrong)} of {runs} runs: {wrong[:2]}"


# A fork a second and a half into a draw of several seconds (few points, each covering many pixels,
# so that the draw is under way by then): the forking thread holds the interpreter lock, so however
# long the fork waits, the whole parent waits.
FORK_DURING_LONG_DRAW = DRAWS + """
before = draw(small)
server = draw_in_background(scatter(20_000, 4096, 100), 1)
time.sleep(1.5)
r, w = os.pipe()
forking = time.monotonic()
pid = os.fork()
if pid == 0:
    os.write(w, b"same" if draw(small) == before else b"other")
    os._exit(0)
forked = time.monotonic() - forking
os.close(w)
with os.fdopen(r, "rb") as f:
    child = f.read().decode() or "nothing"
status = os.waitpid(pid, 0)[1]
server.join()
print(f"{forked:.2f} {time.monotonic() - forking:.2f} {child} {status}")
"""


@pytest.mark.timeout(300)
def test_a_fork_waits_for_a_long_draw_about_a_second_and_its_child_draws():
    (o,) = run_many(FORK_DURING_LONG_DRAW, 1, timeout=240)
    assert o.returncode == 0, o.stderr[-1500:]
    forked, draw_after_fork, child, status = o.stdout.split()
    assert (child, status) == ("same", "0"), o.stdout
    # Only a draw still running well after the fork shows how long a fork waits for it.
    assert float(draw_after_fork) > 3, o.stdout
    # The fork waits about a second, not for the draw; a loaded machine adds to the second.
    assert float(forked) < 2.5, o.stdout


# ---- time-outs while reads fail ------------------------------------------------------------------

# A small sparse AnnData served as the store "cells", and a dot plot of it (`req`, without a
# time-out of its own).
CELLS = """
import asyncio, os, random, sys, tempfile, warnings
import numpy as np, pandas as pd, scipy.sparse as sp
warnings.filterwarnings("ignore")
import anndata as ad
import vorla, vorla.zarr as host

seed = int(sys.argv[1])
root = os.path.join(tempfile.mkdtemp(), "cells.zarr")
X = sp.random(40, 6, density=0.4, format="csr", dtype=np.float32, random_state=seed)
obs = pd.DataFrame({"kind": pd.Categorical(["A", "B", "C", "D"][i % 4] for i in range(40))},
                   index=[f"c{i}" for i in range(40)])
ad.settings.zarr_write_format = 3
ad.AnnData(X=X, obs=obs, var=pd.DataFrame(index=[f"g{i}" for i in range(6)])).write_zarr(root)
host.register_directory_store("cells", root)
req = dict(width=200, height=150, plot_type="LayeredPlot", plot_params={"layers": [
    {"layer_type": "AdataZarrDotPlotLayer", "layer_params": {
        "layer_id": "d", "store_name": "cells", "groupby": "kind", "var_names": ["g0", "g1", "g2", "g3"]}}]})
"""

# The dot plot, whose host answers chunks (and some metadata keys) with values that are not bytes,
# after a moment or at once, while the view's time-out is 1 ms: calls end while reads are
# outstanding, fail or finish late.
TIMEOUTS = CELLS + """
rounds = int(sys.argv[2])
rng = random.Random(seed)

NOT_BYTES = ["text", 7, [1, 2, 300], (1, 2), {"a": 1}, np.zeros(3), object()]
def failing(fetch):
    async def answer(store, key, *args):
        if "/c/" in key or rng.random() < 0.08:
            await asyncio.sleep(rng.choice([0, 0, 0.001, 0.003]))
            return rng.choice(NOT_BYTES)
        return await fetch(store, key, *args)
    return answer
for name in ("zarr_get", "zarr_get_range_from_offset", "zarr_get_range_from_end"):
    setattr(host, name, failing(getattr(host, name)))

req = dict(req, timeout=1)

async def ended(call):
    try:
        await call
    except vorla._internal.TaskFailure:
        pass

async def main():
    for _ in range(rounds):
        await asyncio.gather(ended(vorla.render_py(**req)), ended(vorla.render_py(**dict(req, format="Vector"))),
                             ended(vorla.pick_py(100, 75, **req)), ended(vorla.extent_py(**req)))
asyncio.run(main())
print("ended", rounds)
"""


def test_calls_timing_out_while_reads_fail_leave_the_process_standing():
    processes = int(os.environ.get("VORLA_TIMEOUT_PROCESSES", 4))
    rounds = int(os.environ.get("VORLA_TIMEOUT_ROUNDS", 60))
    outcomes = run_many(TIMEOUTS, processes, rounds, timeout=300)
    ended = [(o.returncode, o.stderr[-800:]) for o in outcomes if o.returncode != 0]
    assert not ended, f"{len(ended)} of {processes} processes ended: {ended[:2]}"


# ---- host reads that never end --------------------------------------------------------------------

# The process exits (SystemExit 7) while a synchronous host function of its call blocks for good,
# as a socket read without a time-out does.
BLOCKED_HOST = CELLS + """
import threading, time
entered = threading.Event()
def blocking(*args):
    entered.set()
    time.sleep(1000)
setattr(host, sys.argv[2], blocking)
async def main():
    call = asyncio.ensure_future(vorla.render_py(**req))
    await asyncio.get_running_loop().run_in_executor(None, entered.wait, 60)
    print(time.time(), flush=True)
    raise SystemExit(7)
asyncio.run(main())
"""


@pytest.mark.timeout(300)
@pytest.mark.parametrize("function", ["zarr_get", "zarr_store_source"])
def test_exit_is_bounded_while_a_host_function_blocks(function):
    (o,) = run_many(BLOCKED_HOST, 1, function, timeout=120)
    ended = time.time()
    assert o.returncode == 7, (o.returncode, o.stderr[-1500:])
    # The exit waits 5 s for the blocked read and then leaves; the rest is the interpreter's and
    # the driver's teardown, which a loaded machine stretches. Far below the read's 1000 s.
    assert ended - float(o.stdout) < 60, o.stdout


# Calls that end (by their time-out, or cancelled by the caller once a read began) while their chunk
# reads wait on a backend that never answers; `pending` counts the host's reads still running.
ENDED_CALLS = CELLS + """
import gc
how, calls = sys.argv[2], int(sys.argv[3])
pending = begun = 0
def stalled(fetch):
    async def answer(store, key, *args):
        global pending, begun
        if "/c/" not in key:
            return await fetch(store, key, *args)
        pending += 1
        begun += 1
        try:
            await asyncio.Event().wait()
        finally:
            pending -= 1
    return answer
for name in ("zarr_get", "zarr_get_range_from_offset", "zarr_get_range_from_end"):
    setattr(host, name, stalled(getattr(host, name)))

async def timed_out():
    try:
        await vorla.render_py(**dict(req, timeout=300))
    except vorla._internal.TaskFailure:
        pass

async def cancelled_once_reading():
    call = asyncio.ensure_future(vorla.render_py(**req))
    seen = begun
    while begun == seen and not call.done():
        await asyncio.sleep(0.002)
    call.cancel()
    try:
        await call
    except (asyncio.CancelledError, vorla._internal.TaskFailure):
        pass

async def main():
    if how == "time-out":
        for _ in range(calls // 20):
            await asyncio.gather(*(timed_out() for _ in range(20)))
    else:
        for _ in range(calls):
            await cancelled_once_reading()
    # A read is cancelled on the loop once its call's end has reached the runtime's threads.
    for _ in range(500):
        if pending == 0:
            break
        await asyncio.sleep(0.01)
    gc.collect()
    await asyncio.sleep(0.1)
    others = [t for t in asyncio.all_tasks() if t is not asyncio.current_task()]
    print(pending, len(others), begun, flush=True)
asyncio.run(main())
"""


@pytest.mark.timeout(300)
@pytest.mark.parametrize("how", ["time-out", "cancelled"])
def test_ended_calls_leave_no_host_reads_running(how):
    (o,) = run_many(ENDED_CALLS, 1, how, 200, timeout=240)
    assert o.returncode == 0, o.stderr[-1500:]
    pending, others, begun = map(int, o.stdout.split())
    assert begun >= 200 and (pending, others) == (0, 0), o.stdout
    assert "Task was destroyed but it is pending" not in o.stderr, o.stderr[-1500:]
