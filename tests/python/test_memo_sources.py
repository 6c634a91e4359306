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
import struct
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


def replaced_font(tmp):
    """With the memo off, every call draws the font file as it is when the call reads it: a face
    replaced between calls is drawn anew, from a described directory and from a registered one."""
    expected = {}
    for builtin in CORP:
        layer = {**text_request()["plot_params"]["layers"][0]["layer_params"], "font_family": builtin}
        expected[builtin] = raster_digest(
            {**text_request(), "plot_params": {"layers": [{"layer_type": "TextLayer", "layer_params": layer}]}})
    target = tmp / "replaced" / "Corp" / "Normal"
    target.mkdir(parents=True)
    described = {host.FONT_STORE_NAME: {"store_type": "LocalStore",
                                        "store_params": {"path": str(tmp / "replaced")}}}
    seen = []
    for how in ("described", "registered"):
        if how == "registered":
            host.register_font_directory(tmp / "replaced")
        try:
            for builtin in ("Courier", "Times", "Courier", "Times"):
                # A new file under the old name, as an editor or a copy leaves it.
                shutil.copy(f"{URW}/{CORP[builtin]}.otf", target / "Normal.ttf.new")
                os.replace(target / "Normal.ttf.new", target / "Normal.ttf")
                got = raster_digest(text_request(cache_enabled=False,
                                                 **({"stores": described} if how == "described" else {})))
                seen.append((how, builtin, "Courier" if got == expected["Courier"]
                             else "Times" if got == expected["Times"] else "other"))
        finally:
            if how == "registered":
                host.unregister_store(host.FONT_STORE_NAME)
    return seen


# Data that a 64-bit FNV-1a hash cannot tell apart: the two labels, each written as its length in 8
# bytes and then its bytes, hash alike; so do those 19 bytes with one more byte, read as five
# float32 values. A key made from data must tell them apart.
COLLIDING_TEXTS = ("_Qr2zWLXvuO", "3FximuMGMDD")


def colliding_floats(text):
    return list(struct.unpack("<5f", struct.pack("<Q", len(text)) + text.encode() + b"?"))


def label_request(text, **view):
    layer = {"layer_id": "labels", "data_unit_mode_x": "Pixels", "data_unit_mode_y": "Pixels",
             "text_vec": [text], "position_x": {"dtype": "Float32", "values": [4.0]},
             "position_y": {"dtype": "Float32", "values": [12.0]}, "text_size": 14}
    return {"width": 140, "height": 30, "aspect_ratio_mode": "Ignore", "plot_type": "LayeredPlot",
            "plot_params": {"layers": [{"layer_type": "TextLayer", "layer_params": layer}]}, **view}


def histogram_request(text, **view):
    layer = {"layer_id": "same", "orientation": "Vertical", "data": colliding_floats(text),
             "num_bins": 8, "data_min": 0.0, "data_max": 1.0}
    return {"format": "Vector", "render_backend": "Cpu", "compute_backend": "Cpu",
            "aspect_ratio_mode": "Ignore", "plot_type": "LayeredPlot",
            "plot_params": {"layers": [{"layer_type": "HistogramLayer", "layer_params": layer}]}, **view}


def colliding_data(request):
    def scenario(tmp):
        expected = {text: raster_digest(request(text, cache_enabled=False)) for text in COLLIDING_TEXTS}
        assert expected[COLLIDING_TEXTS[0]] != expected[COLLIDING_TEXTS[1]]
        seen = []
        for text in COLLIDING_TEXTS * 10:
            got = raster_digest(request(text))
            seen.append((request.__name__, text, next((t for t, d in expected.items() if d == got), "other")))
        return seen
    scenario.__name__ = "colliding_" + request.__name__
    return scenario


SCENARIOS = {f.__name__: f for f in (registered_then_described, registered_again, fonts, replaced_font,
                                     colliding_data(label_request), colliding_data(histogram_request))}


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


# Tens of calls of a million glyphs each: about half a minute alone, several times that beside a
# full parallel test run; it measures memory, not time.
@pytest.mark.timeout(600)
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


LARGE_FACES_SCRIPT = r"""
import asyncio, json, os, shutil, sys
import vorla
import vorla.zarr as host
root, families, padded = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

def rss_mib():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) / 1024 for line in f if line.startswith("VmRSS:"))

for i in range(families):
    target = os.path.join(root, f"Big{i}", "Normal")
    os.makedirs(target)
    path = os.path.join(target, "Normal.ttf")
    shutil.copy("/usr/share/fonts/opentype/urw-base35/NimbusMonoPS-Regular.otf", path)
    os.truncate(path, padded)  # a valid face, then zeros (a sparse file: no disk taken)
host.register_font_directory(root)

async def draw(family):
    layer = {"layer_id": "labels", "data_unit_mode_x": "Pixels", "data_unit_mode_y": "Pixels",
             "text_vec": ["iiWW"], "position_x": {"dtype": "Float32", "values": [8.0]},
             "position_y": {"dtype": "Float32", "values": [20.0]}, "text_size": 20,
             "font_family": family}
    result = await vorla.render_py(width=120, height=40, aspect_ratio_mode="Ignore",
                                   plot_type="LayeredPlot", plot_params={"layers": [
                                       {"layer_type": "TextLayer", "layer_params": layer}]})
    assert result[-1] == 0

async def main():
    await draw("Courier")  # the device, the pipelines and the built-in face, before counting
    before, rss = rss_mib(), []
    for i in range(families):
        await draw(f"Big{i}")
        rss.append(rss_mib())
    return {"before": before, "rss": rss}

print(json.dumps(asyncio.run(main())))
"""


def test_large_fetched_faces_stay_within_the_memo_budget(tmp_path):
    # Sixteen families of 128 MiB each: kept whole, they would hold 2 GiB; the memo's budget (at
    # most 512 MiB) keeps a few and lets the rest go. One worker thread keeps every face it may.
    done = subprocess.run([sys.executable, "-c", LARGE_FACES_SCRIPT, str(tmp_path), "16",
                           str(128 << 20)], capture_output=True, text=True, timeout=600,
                          env={**os.environ, "NODEVICE_SELECT": "1", "VORLA_WORKER_THREADS": "1"})
    assert done.returncode == 0, done.stderr
    answer = json.loads(done.stdout.strip().splitlines()[-1])
    # The budget, one face being read (the host's bytes and their copy) and the module's own.
    assert max(answer["rss"]) - answer["before"] < 1024, answer
