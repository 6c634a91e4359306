"""AnnData dot plots from stores that anndata wrote: dot sizes from the fraction of expressing
cells and colours from the mean expression, computed here with numpy and matplotlib; genes and
categories the store lacks; the layout of dots against their axes; picks; slow and broken stores."""
import asyncio
import json
import logging
import re
import shutil
import uuid
import warnings

import numpy as np
import pandas as pd
import pytest
from matplotlib import colormaps

import vorla._internal as internal
import vorla.zarr as host
from layer_support import failure_of, layered_plot, pick, render, rgba
from store_support import WatchedStores

GENES = ["g0", "g1", "g2"]
SYMBOLS = ["S0", "S1", "S2"]
CATEGORIES = ["A", "B", "C"]
# Seven cells; the last has no category (its code is missing) and values that would show if it
# were counted anywhere.
CELL_TYPES = ["A", "A", "B", "B", "C", "C", None]
X = np.array([[1, 0, 2], [0, 0, 2], [2, 5, 0], [3, 0, 0], [0, 1, 4], [0, 1, 0], [9, 9, 9]], np.float32)
W, H = 300, 200
VIEW = {"width": W, "height": H, "margin_left": 40, "margin_right": 100, "margin_top": 10, "margin_bottom": 40}
LOGGER = "vorla_core.bindings.python"


@pytest.fixture(scope="module")
def adata_dir(tmp_path_factory):
    import anndata as ad
    warnings.filterwarnings("ignore")
    obs = pd.DataFrame({"cell_type": pd.Categorical(CELL_TYPES, categories=CATEGORIES)},
                       index=[f"cell{i}" for i in range(len(CELL_TYPES))])
    var = pd.DataFrame({"symbol": SYMBOLS}, index=GENES)
    a = ad.AnnData(X=X, obs=obs, var=var)
    a.layers["counts"] = X * 2
    path = tmp_path_factory.mktemp("adata") / "dot.zarr"
    a.write_zarr(path, chunks=(len(CELL_TYPES), 1))  # one chunk per gene column
    return path


def serve(path):
    """The store under a name of its own: memo entries of other tests never answer for it."""
    name = "adata_" + uuid.uuid4().hex
    host.register_directory_store(name, path)
    return name


def dot_plot(store, **params):
    return {"layer_id": "dp", "store_name": store, "groupby": "cell_type", "var_names": GENES, **params}


def request(params, **view):
    return {**VIEW, **view, **layered_plot("AdataZarrDotPlotLayer", params)}


def summaries(matrix=X, cutoff=0.0):
    """(gene, category) -> (mean, fraction) over the cells of the category."""
    codes = pd.Categorical(CELL_TYPES, categories=CATEGORIES).codes
    out = {}
    for g, gene in enumerate(GENES):
        for c, category in enumerate(CATEGORIES):
            values = matrix[codes == c, g]
            out[gene, category] = (values.mean(), (values > cutoff).mean()) if len(values) else (0.0, 0.0)
    return out


ELEMENT = re.compile(r"<(circle|line|text|g) ([^>]*)>([^<]*)")
ATTRIBUTE = re.compile(r'([a-z0-9-]+)="([^"]*)"')


def svg_parts(svg):
    """The SVG's dots (canvas x, y from the top, r, rgb; the legend's marks left out), lines
    (x1, y1, x2, y2) and labels."""
    dots, lines, labels = [], [], []
    dx = dy = 0.0
    group = ""
    for tag, attributes, text in ELEMENT.findall(svg.decode()):
        a = dict(ATTRIBUTE.findall(attributes))
        if tag == "g" and "transform" in a:
            dx, dy = map(float, re.match(r"translate\(([^,]+),([^)]+)\)", a["transform"]).groups())
            group = a.get("clip-path", "")
        elif tag == "circle" and "dp_point_sublayer" in group:
            rgb = tuple(int(v) for v in re.findall(r"\d+", a["fill"]))
            dots.append((float(a["cx"]) + dx, float(a["cy"]) + dy, float(a["r"]), rgb))
        elif tag == "line":
            lines.append(tuple(float(a[k]) for k in ("x1", "y1", "x2", "y2")))
        elif tag == "text":
            labels.append(text)
    return dots, lines, labels


def viridis(t):
    return tuple(round(255 * v) for v in colormaps["viridis"](t)[:3])


def test_radii_follow_fractions_and_colours_follow_means(adata_dir):
    svg = render(format="Vector", **request(dot_plot(serve(adata_dir))))
    assert svg[-1] == 0
    dots, _, _ = svg_parts(svg[:-1])
    expected = summaries()
    means = [m for m, _ in expected.values()]
    lo, hi = min(means), max(means)
    # Plot area 160 x 150: gene bands 160 / 3 wide, category bands 50 high; r_max = 50 * 0.45.
    r_max = 22.5
    assert len(dots) == 9
    for (cx, cy, r, rgb), ((gene, category), (mean, fraction)) in zip(dots, expected.items()):
        g, c = GENES.index(gene), CATEGORIES.index(category)
        assert cx == pytest.approx(40 + (g + 0.5) * 160 / 3, abs=1e-3)
        assert cy == pytest.approx(H - 40 - (c + 0.5) * 50, abs=1e-3)
        assert r == pytest.approx(fraction * r_max, abs=1e-4)
        # The colormap is drawn from fewer stops than matplotlib's table: a few levels apart.
        assert np.abs(np.subtract(rgb, viridis((mean - lo) / (hi - lo)))).max() <= 8

    image = rgba(render(**request(dot_plot(serve(adata_dir)))), W, H)
    for cx, cy, r, rgb in dots:
        if r > 3:
            assert np.abs(image[int(cy), int(cx), :3].astype(int) - rgb).max() <= 2
            assert image[int(cy), int(cx), 3] == 255


def test_unknown_genes_and_categories_are_logged_and_keep_their_bands(adata_dir, caplog):
    params = dot_plot(serve(adata_dir), var_names=["g0", "nope", "g2"], categories=["A", "Z", "C"])
    with caplog.at_level(logging.INFO, logger=LOGGER):
        svg = render(format="Vector", **request(params))
    logged = [r.getMessage() for r in caplog.records if r.name == LOGGER]
    assert logged == ['dotplot_data: gene "nope" not found in var names; skipping',
                      'dotplot_data: obs category "Z" not found; skipping']
    dots, _, labels = svg_parts(svg[:-1])
    assert {"g0", "nope", "g2", "A", "Z", "C"} <= set(labels)
    # Two found genes by three categories; the missing category's dots have no cells.
    # x: the first and third of three bands of 160 / 3 from 40; y: three bands of 50 above 40.
    assert [(round(cx), round(cy)) for cx, cy, _, _ in dots] == [(x, y) for x in (67, 173) for y in (135, 85, 35)]
    assert [r for _, cy, r, _ in dots if cy == 85] == [0.0, 0.0]


@pytest.mark.parametrize("layout", [
    {},
    {"swap_axes": True},
    {"bounds": {"margin_left": 60, "margin_right": 90, "margin_top": 20, "margin_bottom": 50}},
    {"bounds": {"margin_left": 60, "margin_bottom": 50}, "swap_axes": True},
])
def test_dots_sit_on_their_gene_and_category_ticks(adata_dir, layout):
    svg = render(format="Vector", **request(dot_plot(serve(adata_dir), **layout)))
    dots, lines, labels = svg_parts(svg[:-1])
    bottom, left = labels[:3], labels[3:6]
    assert (bottom, left) == ((CATEGORIES, GENES) if layout.get("swap_axes") else (GENES, CATEGORIES))
    # The axes' tick marks hang from the plot area's bottom and left edges.
    margins = layout.get("bounds", VIEW)
    bottom_edge, left_edge = H - margins.get("margin_bottom", 0), margins.get("margin_left", 0)
    x_ticks = sorted(x1 for x1, y1, x2, y2 in lines if x1 == x2 and y1 == bottom_edge and y2 > y1)
    y_ticks = sorted(y1 for x1, y1, x2, y2 in lines if y1 == y2 and x1 == left_edge and x2 < x1)
    assert len(x_ticks) == len(y_ticks) == 3
    assert sorted({round(cx, 3) for cx, *_ in dots}) == pytest.approx(x_ticks, abs=1e-3)
    assert sorted({round(cy, 3) for _, cy, *_ in dots}) == pytest.approx(y_ticks, abs=1e-3)


@pytest.mark.parametrize("params, gene, category, matrix", [
    ({}, "g1", "B", X),
    ({"layer": "counts", "expression_cutoff": 2.0}, "g2", "C", X * 2),
    ({"gene_symbols": "symbol", "var_names": SYMBOLS}, "S0", "A", X),
])
def test_pick_answers_gene_category_mean_and_fraction(adata_dir, params, gene, category, matrix):
    req = request(dot_plot(serve(adata_dir), **params))
    g = (params.get("var_names") or GENES).index(gene)
    c = CATEGORIES.index(category)
    # Screen positions count from the lower-left corner.
    answer = pick(40 + (g + 0.5) * 160 / 3 + 3, 40 + (c + 0.5) * 50 - 2, **req)
    mean, fraction = summaries(matrix, params.get("expression_cutoff", 0.0))[GENES[g], category]
    [result] = answer["layer_results"]
    assert result["layer_id"] == "dp_point_sublayer"
    assert result["info"].keys() == {"var_name", "obs_value", "mean_expression", "fraction_expressing"}
    assert (result["info"]["var_name"], result["info"]["obs_value"]) == (gene, category)
    assert float(result["info"]["mean_expression"]) == np.float32(mean)
    assert float(result["info"]["fraction_expressing"]) == np.float32(fraction)
    assert pick(10, 100, **req)["layer_results"] == []  # left of the plot area


def test_corrupt_matrix_chunk_ends_the_call_naming_gene_and_matrix(adata_dir, tmp_path):
    broken = tmp_path / "broken.zarr"
    shutil.copytree(adata_dir, broken)
    (broken / "X" / "0.1").write_bytes(b"\x28\xb5\x2f\xfd not a chunk")
    message = failure_of(internal.render_py, **request(dot_plot(serve(broken))))
    assert 'Zarrs error loading AnnData expression column for gene "g1" at "/X": ' in message


@pytest.mark.parametrize("array, message", [
    ("obs/cell_type/codes", 'Zarrs error during AdataZarrDotPlotLayer prepare: Retrieval("array '
                            '/obs/cell_type/codes of shape [1099511627776] declares 1099511627776 elements, '
                            'more than a read from a store may hold (67108864'),
    ("X", 'Zarrs error loading AnnData expression column for gene "g0" at "/X": Retrieval("a column of '
          'AnnData matrix /X declares 1099511627776 elements, more than a read from a store may hold '
          '(67108864'),
    ("var/_index", 'Zarrs error during AdataZarrDotPlotLayer prepare: Retrieval("array /var/_index of shape '
                   '[1099511627776] declares 1099511627776 elements, more than a read from a store may hold'),
])
def test_declared_sizes_past_a_column_are_refused_before_any_chunk(adata_dir, tmp_path, monkeypatch, array,
                                                                   message):
    declared = tmp_path / "declared.zarr"
    shutil.copytree(adata_dir, declared)
    metadata = declared / array / ".zarray"
    fields = json.loads(metadata.read_text())
    fields["shape"][0] = 2 ** 40
    metadata.write_text(json.dumps(fields))
    watched = WatchedStores(monkeypatch)
    name = serve(declared)
    assert message in failure_of(internal.render_py, **request(dot_plot(name)))
    # Its metadata is read (both versions are tried); none of its chunks is.
    chunks = [k for k in watched.keys(name)
              if k.startswith(array + "/") and not k.rsplit("/", 1)[-1].startswith((".z", "zarr.json"))]
    assert chunks == []


def hold(monkeypatch, held):
    """Fetches of keys that `held` names never answer; answers the list of those asked for."""
    fetch = host.zarr_get
    asked = []

    async def waiting(store, key):
        if held(key):
            asked.append(key)
            await asyncio.Event().wait()
        return await fetch(store, key)

    monkeypatch.setattr(host, "zarr_get", waiting)
    return asked


def test_slow_names_give_axes_and_legends_without_dots(adata_dir, monkeypatch):
    hold(monkeypatch, lambda key: key == "obs/cell_type/codes/0")
    result = render(format="Vector", timeout=300, cache_enabled=False, **request(dot_plot(serve(adata_dir))))
    assert result[-1] == 1
    dots, _, labels = svg_parts(result[:-1])
    assert {"g0", "g1", "g2", "Mean expression", "Fraction expressing"} <= set(labels)
    assert not {"A", "B", "C"} & set(labels)
    assert dots == []


def test_slow_gene_column_leaves_out_only_its_dots(adata_dir, monkeypatch):
    hold(monkeypatch, lambda key: key == "X/0.1")
    result = render(format="Vector", timeout=300, cache_enabled=False, **request(dot_plot(serve(adata_dir))))
    assert result[-1] == 1
    dots, _, _ = svg_parts(result[:-1])
    assert {round(cx) for cx, *_ in dots} == {67, 173}  # g0 and g2


def test_at_most_eight_gene_columns_load_at_once(adata_dir, monkeypatch):
    asked = hold(monkeypatch, lambda key: key.startswith("X/0."))
    params = dot_plot(serve(adata_dir), var_names=GENES * 4)  # twelve loads, none shared
    result = render(format="Vector", timeout=300, cache_enabled=False, **request(params))
    assert result[-1] == 1
    assert len(asked) == 8


@pytest.mark.parametrize("params, view, dots", [
    ({"var_names": []}, {}, 0),  # an empty gene axis
    ({"categories": []}, {}, 0),  # an empty category axis
    ({"var_names": GENES * 40}, {}, 360),  # narrow bands: a full fraction still gets a pixel
    ({}, {"margin_left": 400, "margin_bottom": 300}, 9),  # margins wider than the canvas
])
def test_degenerate_layouts_still_draw(adata_dir, params, view, dots):
    req = request(dot_plot(serve(adata_dir), **params), **view)
    svg = render(format="Vector", **req)
    assert svg[-1] == 0
    found, _, _ = svg_parts(svg[:-1])
    assert len(found) == dots
    assert all(np.isfinite([cx, cy, r]).all() for cx, cy, r, _ in found)
    assert max((r for *_, r, _ in found), default=1.0) >= 1.0
    assert render(**req)[-1] == 0


BIG_GROUP = 5_000_000


@pytest.fixture(scope="module")
def big_group_dir(tmp_path_factory):
    """One gene over 5M cells of one category, stored as CSR: values near 0.05 with a tenth of
    the cells not expressing (left out of the sparse matrix)."""
    import anndata as ad
    import scipy.sparse as sp
    warnings.filterwarnings("ignore")
    rng = np.random.default_rng(32)
    values = rng.uniform(0.0, 0.1, BIG_GROUP).astype(np.float32)
    values[rng.random(BIG_GROUP) < 0.1] = 0.0
    obs = pd.DataFrame({"cell_type": pd.Categorical.from_codes(np.zeros(BIG_GROUP, np.int8), ["big"])})
    var = pd.DataFrame(index=["g0"])
    a = ad.AnnData(X=sp.csr_matrix(values[:, None]), obs=obs, var=var)
    path = tmp_path_factory.mktemp("adata_big") / "big.zarr"
    a.write_zarr(path)
    return path, values


def test_big_group_mean_and_fraction_match_numpy(big_group_dir):
    path, values = big_group_dir
    req = request(dot_plot(serve(path), var_names=["g0"]))
    # One gene band of 160 and one category band of 150: the dot sits at the plot area's centre.
    [result] = pick(40 + 80, 40 + 75, **req)["layer_results"]
    mean = values.astype(np.float64).mean()
    fraction = (values > 0).mean()
    assert float(result["info"]["mean_expression"]) == pytest.approx(mean, rel=1e-6)
    assert float(result["info"]["fraction_expressing"]) == pytest.approx(fraction, rel=1e-6)
