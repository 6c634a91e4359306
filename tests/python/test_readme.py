"""The README's Python examples run as written, each in a fresh interpreter."""
import ast
import importlib.metadata
import os
import pathlib
import re
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text()
BLOCKS = re.findall(r"^```python\n(.*?)^```$", README, re.MULTILINE | re.DOTALL)


def test_the_readme_has_python_examples():
    assert BLOCKS


@pytest.mark.parametrize("block", BLOCKS, ids=[f"block{i}" for i in range(len(BLOCKS))])
def test_readme_example_runs(block, tmp_path):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [str(ROOT / "python")] + [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p])
    done = subprocess.run([sys.executable, "-c", block], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr


def _installed_with_vorla():
    """The distributions that installing vorla brings: its dependencies and theirs."""
    deps = re.search(r"^dependencies = \[(.*?)\]", (ROOT / "pyproject.toml").read_text(),
                     re.MULTILINE).group(1)
    todo = [re.split(r"[<>=!~ ;\[]", d.strip().strip('"'))[0] for d in deps.split(",") if d.strip()]
    seen = set()
    while todo:
        name = todo.pop().lower().replace("_", "-")
        if name in seen:
            continue
        seen.add(name)
        try:
            requires = importlib.metadata.requires(name) or []
        except importlib.metadata.PackageNotFoundError:
            continue  # a requirement of another platform
        for req in requires:
            if "extra ==" not in req:
                todo.append(re.split(r"[<>=!~ ;\[(]", req)[0])
    return seen


def test_each_example_says_what_it_needs_beyond_vorla():
    """A module an example imports that installing vorla does not bring is named in a
    `pip install` in the text that leads to that example, so that it runs after the README's
    install."""
    installed = _installed_with_vorla()
    providers = importlib.metadata.packages_distributions()
    starts = [m.start() for m in re.finditer(r"^```python\n", README, re.MULTILINE)]
    ends = [0] + [README.index("\n```", s + 1) for s in starts[:-1]]
    for i, (block, start, end) in enumerate(zip(BLOCKS, starts, ends)):
        lead = " ".join(re.findall(r"pip install ([^`\n]*)", README[end:start])).lower().split()
        modules = {alias.name.split(".")[0] for node in ast.walk(ast.parse(block))
                   if isinstance(node, ast.Import) for alias in node.names}
        modules |= {node.module.split(".")[0] for node in ast.walk(ast.parse(block))
                    if isinstance(node, ast.ImportFrom) and node.module and node.level == 0}
        for module in sorted(modules - set(sys.stdlib_module_names) - {"vorla"}):
            dists = {d.lower().replace("_", "-") for d in providers.get(module, [module])}
            assert dists & installed or dists & set(lead), (i, module, lead)
