"""Dependencies point one way: platform knows nothing of core or zarr, core nothing of zarr, and only
the Python bindings see Python; a CPU user of a column does not pull in WebGPU."""
import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)


def includes(path):
    return INCLUDE.findall(path.read_text(encoding="utf-8"))


def sources(folder, exclude=None):
    for path in sorted((ROOT / folder).rglob("*")):
        if path.suffix in (".hpp", ".cpp", ".inc") and not (exclude and exclude in path.parts):
            yield path


# (folder, folder part left out, forbidden include pattern)
RULES = [
    ("platform", None, r"^(core|zarr)/"),
    ("core", None, r"^zarr/"),
    ("core", "bindings", r"^core/bindings/|^pybind11/|^Python\.h$"),
]


@pytest.mark.parametrize("folder, exclude, forbidden", RULES)
def test_includes_point_one_way(folder, exclude, forbidden):
    wrong = [f"{path.relative_to(ROOT)}: {name}" for path in sources(folder, exclude)
             for name in includes(path) if re.search(forbidden, name)]
    assert wrong == []


def test_a_column_does_not_see_webgpu():
    seen, todo = set(), ["core/numeric_data.hpp"]
    while todo:
        name = todo.pop()
        if name in seen or not (ROOT / name).is_file():
            continue
        seen.add(name)
        todo.extend(includes(ROOT / name))
    assert not [n for n in seen if "webgpu" in n]
    assert "platform/read/read.hpp" in seen  # the walk follows the project's own headers
