"""vorla in a service's process: the interpreter exiting while calls run, forked workers, and calls
that time out while their store's reads fail. Each case runs in processes of its own: what fails
here ends a process (a crash, a hang), not a call."""
import os
import subprocess
import sys
import textwrap
from concurrent.futures import ThreadPoolExecutor

import pytest

# The crashes these cases guard against came in a fraction of runs, so each shape runs many times.
EXIT_RUNS = 30
# How many processes run at once: the machine's cores are shared with the other tests' workers.
AT_ONCE = 4


def run_many(code, runs, *args, timeout=120):
    """Runs `code` in `runs` fresh interpreters, a few at a time; answers their CompletedProcess."""
    def one(i):
        try:
            return subprocess.run([sys.executable, "-c", code, str(i), *map(str, args)],
                                  capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired as e:
            return subprocess.CompletedProcess(e.cmd, "hung", e.stdout or "", e.stderr or "")
    with ThreadPoolExecutor(AT_ONCE) as pool:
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


# ---- time-outs while reads fail ------------------------------------------------------------------

# A dot plot over a small sparse AnnData whose host answers chunks (and some metadata keys) with
# values that are not bytes, after a moment or at once, while the view's time-out is 1 ms: calls
# end while reads are outstanding, fail or finish late.
TIMEOUTS = """
import asyncio, os, random, sys, tempfile, warnings
import numpy as np, pandas as pd, scipy.sparse as sp
warnings.filterwarnings("ignore")
import anndata as ad
import vorla, vorla.zarr as host

seed, rounds = int(sys.argv[1]), int(sys.argv[2])
rng = random.Random(seed)
root = os.path.join(tempfile.mkdtemp(), "cells.zarr")
X = sp.random(40, 6, density=0.4, format="csr", dtype=np.float32, random_state=seed)
obs = pd.DataFrame({"kind": pd.Categorical(["A", "B", "C", "D"][i % 4] for i in range(40))},
                   index=[f"c{i}" for i in range(40)])
ad.settings.zarr_write_format = 3
ad.AnnData(X=X, obs=obs, var=pd.DataFrame(index=[f"g{i}" for i in range(6)])).write_zarr(root)
host.register_directory_store("cells", root)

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

req = dict(width=200, height=150, timeout=1, plot_type="LayeredPlot", plot_params={"layers": [
    {"layer_type": "AdataZarrDotPlotLayer", "layer_params": {
        "layer_id": "d", "store_name": "cells", "groupby": "kind", "var_names": ["g0", "g1", "g2", "g3"]}}]})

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
