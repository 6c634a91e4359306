"""What one call leaves behind for the next. Data kept from a store serves only calls whose store
name resolves to the same source: the same registration or the same described directory (fonts
alike), on one worker thread and on the whole pool. And the memo gives memory back: a process that
draws distinct plots keeps its resident size bounded, while a plot drawn again still finds its data."""
import asyncio
import hashlib
import json
import os
import pathlib
import shutil
import subprocess
import sys
import uuid

import pytest

import vorla
import vorla.zarr as host
from store_support import OPERATIONS, described_points, drawn, over

HERE = pathlib.Path(__file__).resolve().parent
URW = "/usr/share/fonts/opentype/urw-base35"
CORP = {"Courier": "NimbusMonoPS-Regular", "Times": "NimbusRoman-Regular"}


def observe(operation, request):
    async def call():
        return await OPERATIONS[operation](request)
    return drawn(operation, asyncio.run(call()))


def registered_then_described(tmp):
    """A registered store wins over the call's own description; once unregistered, the call's
    own directory is read, not what the registration served under that call's request."""
    name = "memo_" + uuid.uuid4().hex
    three, two = described_points(tmp / "three", 3), described_points(tmp / "two", 2)
    seen = []
    for _ in range(3):
        host.register_directory_store(name, three)
        seen += [(op, 3, observe(op, over(name, two))) for op in ("render", "pick", "extent")]
        host.unregister_store(name)
        seen += [(op, 2, observe(op, over(name, two))) for op in ("render", "pick", "extent")]
    return seen


def registered_again(tmp):
    """A name registered again serves its new store, also to requests that do not describe it."""
    name = "memo_" + uuid.uuid4().hex
    roots = {3: described_points(tmp / "three", 3), 2: described_points(tmp / "two", 2)}
    seen = []
    for n in (3, 2, 3, 2):
        host.register_directory_store(name, roots[n])
        seen += [(op, n, observe(op, over(name, None))) for op in ("render", "pick", "extent")]
    host.unregister_store(name)
    return seen


def text_request(**view):
    layer = {"layer_id": "labels", "data_unit_mode_x": "Pixels", "data_unit_mode_y": "Pixels",
             "text_vec": ["iiWW"], "position_x": {"dtype": "Float32", "values": [8.0]},
             "position_y": {"dtype": "Float32", "values": [20.0]}, "text_size": 20,
             "font_family": "Corp"}
    return {"width": 120, "height": 40, "aspect_ratio_mode": "Ignore", "plot_type": "LayeredPlot",
            "plot_params": {"layers": [{"layer_type": "TextLayer", "layer_params": layer}]}, **view}


def raster_digest(request):
    async def call():
        return await vorla.render_py(**request)
    result = asyncio.run(call())
    assert result[-1] == 0
    return hashlib.sha256(result).hexdigest()


def fonts(tmp):
    """The family "Corp" from the font store each call describes: Nimbus Mono in one directory,
    Nimbus Roman in the other; each call draws the face of its own directory, as the built-in
    family of the same face draws it."""
    dirs = {}
    for builtin, face in CORP.items():
        target = tmp / builtin / "Corp" / "Normal"
        target.mkdir(parents=True)
        shutil.copy(f"{URW}/{face}.otf", target / "Normal.ttf")
        dirs[builtin] = tmp / builtin
    expected = {}
    for builtin in CORP:
        layer = text_request()["plot_params"]["layers"][0]["layer_params"]
        expected[builtin] = raster_digest(
            {**text_request(), "plot_params": {"layers": [{"layer_type": "TextLayer",
                                                           "layer_params": {**layer, "font_family": builtin}}]}})
    assert expected["Courier"] != expected["Times"]
    seen = []
    for builtin in ("Courier", "Times") * 3:
        stores = {host.FONT_STORE_NAME: {"store_type": "LocalStore",
                                         "store_params": {"path": str(dirs[builtin])}}}
        got = raster_digest(text_request(stores=stores))
        seen.append(("font", builtin, "Courier" if got == expected["Courier"]
                     else "Times" if got == expected["Times"] else "other"))
    return seen


SCENARIOS = {f.__name__: f for f in (registered_then_described, registered_again, fonts)}


def mismatches(seen):
    return [s for s in seen if s[1] != s[2]]


@pytest.mark.parametrize("scenario", SCENARIOS)
@pytest.mark.parametrize("workers", ["one", "pool"])
def test_each_call_reads_its_own_source(scenario, workers, tmp_path):
    if workers == "pool":
        seen = SCENARIOS[scenario](tmp_path)
    else:
        # One worker thread: every call meets every memo entry of the calls before it.
        env = {**os.environ, "VORLA_WORKER_THREADS": "1", "NODEVICE_SELECT": "1"}
        script = (f"import sys, json; sys.path.insert(0, {str(HERE)!r}); import pathlib, test_memo_sources as t; "
                  f"print(json.dumps(t.SCENARIOS[{scenario!r}](pathlib.Path({str(tmp_path)!r}))))")
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                              timeout=600, env=env)
        assert done.returncode == 0, done.stderr
        seen = [tuple(s) for s in json.loads(done.stdout.strip().splitlines()[-1])]
    assert len(seen) >= 6
    assert mismatches(seen) == []


# ---- the memo's memory ---------------------------------------------------------------------------

# The full runs (70 text calls of a million new glyphs each, 1,000 store-backed calls) take a few
# minutes: VORLA_MEMO_GROWTH_FULL=1 runs them; by default shorter runs that still fill the memo.
FULL = os.environ.get("VORLA_MEMO_GROWTH_FULL") == "1"
GROWTH = {"text": (70 if FULL else 36, {}),
          "store": (1000 if FULL else 300, {"VORLA_WORKER_THREADS": "1"})}


@pytest.mark.parametrize("kind", GROWTH)
def test_resident_memory_stays_bounded_over_distinct_plots(kind, tmp_path):
    calls, env = GROWTH[kind]
    done = subprocess.run([sys.executable, str(HERE / "memo_growth_child.py"), kind, str(calls),
                           str(tmp_path / "points")],
                          capture_output=True, text=True, timeout=3600,
                          env={**os.environ, "NODEVICE_SELECT": "1", **env})
    assert done.returncode == 0, done.stderr
    answer = json.loads(done.stdout.strip().splitlines()[-1])
    rss = answer["rss"]
    assert max(rss) < 1536, rss
    # Flat once warm: the last third grows no more than a few calls' worth beyond the middle.
    middle, last = rss[len(rss) // 3: 2 * len(rss) // 3], rss[2 * len(rss) // 3:]
    assert max(last) < max(middle) + 160, rss
    assert answer["last"]
    assert answer["refetched"] == []
