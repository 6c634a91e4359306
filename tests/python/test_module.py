"""The extension module itself: import, function table, log bridge."""
import logging
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

import vorla._internal as internal

# The module's functions, in the order the module adds them, with their text signatures.
FUNCTION_TABLE = [
    ("log_info", "(s)"),
    ("render_py", "(**kwds)"),
    ("pick_py", "(screen_x, screen_y, **kwds)"),
    ("brush_py", "(brush_params, **kwds)"),
    ("extent_py", "(**kwds)"),
    ("render_to_script_py", "(**kwds)"),
]


def test_functions_appear_in_order_with_their_signatures():
    present = [name for name, value in vars(internal).items() if callable(value) and
               type(value).__name__ == "builtin_function_or_method"]
    expected = [name for name, _ in FUNCTION_TABLE if hasattr(internal, name)]
    assert present == expected
    assert present[0] == "log_info"
    for name, signature in FUNCTION_TABLE:
        if hasattr(internal, name):
            function = getattr(internal, name)
            assert function.__text_signature__ == signature
            assert function.__doc__ is None  # the signature is the whole documentation


def test_log_info_emits_one_info_record(caplog):
    with caplog.at_level(logging.INFO, logger="vorla_core.bindings.python"):
        assert internal.log_info("x") is None
    records = [r for r in caplog.records if r.name == "vorla_core.bindings.python"]
    assert [(r.levelno, r.getMessage()) for r in records] == [(logging.INFO, "x")]


def test_log_info_respects_the_logger_level(caplog):
    with caplog.at_level(logging.WARNING, logger="vorla_core.bindings.python"):
        internal.log_info("quiet")
    assert not [r for r in caplog.records if r.getMessage() == "quiet"]


@pytest.mark.parametrize("call", [
    lambda: internal.log_info(1),
    lambda: internal.log_info(s=b"bytes"),
    lambda: internal.log_info(None),
])
def test_log_info_rejects_non_text_with_a_note(call):
    with pytest.raises(TypeError) as info:
        call()
    assert "while processing 's'" in info.value.__notes__


@pytest.mark.parametrize("call", [
    lambda: internal.log_info(),
    lambda: internal.log_info("a", "b"),
    lambda: internal.log_info(t="a"),
])
def test_log_info_binds_arguments_like_python(call):
    with pytest.raises(TypeError):
        call()


def test_exception_types():
    assert issubclass(internal.CallFailure, BaseException)
    assert not issubclass(internal.CallFailure, Exception)
    assert issubclass(internal.TaskFailure, Exception)


def test_missing_webgpu_library_still_imports():
    env = dict(os.environ, VORLA_WEBGPU_LIB="/nonexistent/libwgpu_native.so")
    code = textwrap.dedent("""
        import vorla._internal as m
        m.log_info("still here")
        print("imported")
    """)
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                         timeout=60)
    assert out.returncode == 0, out.stderr
    assert "imported" in out.stdout


def test_a_process_holding_the_module_survives_a_reinstall(tmp_path):
    # The Makefile's install step run on a copy of the package, while a process that imported
    # the module from there is alive; it must still run a call and exit cleanly afterwards.
    root = pathlib.Path(__file__).resolve().parents[2]
    built = pathlib.Path(internal.__file__)
    package = tmp_path / "python" / "vorla"
    shutil.copytree(built.parent, package, ignore=shutil.ignore_patterns("__pycache__"))
    build = tmp_path / "build"
    build.mkdir()
    shutil.copy2(built, build / built.name)  # a rebuild that gives the same bytes
    holder = textwrap.dedent("""
        import asyncio, sys
        import vorla._internal as m
        print(m.__file__, flush=True)
        sys.stdin.readline()
        async def main():
            return await m.render_py(format="Vector", plot_type="LayeredPlot",
                                     plot_params={"layers": []})
        print(asyncio.run(main())[:4].decode(), flush=True)
    """)
    env = dict(os.environ, PYTHONPATH=str(tmp_path / "python"))
    process = subprocess.Popen([sys.executable, "-c", holder], env=env, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert process.stdout.readline().strip() == str(package / built.name)
        subprocess.run(["make", "-s", "-C", str(root), "install-module", f"BUILD={build}",
                        f"MODULE_DIR={package}"], check=True, capture_output=True, timeout=60)
        out, err = process.communicate("go\n", timeout=120)
    finally:
        process.kill()
    assert process.returncode == 0, err
    assert out.strip() == "<svg"
    assert sorted(p.name for p in package.iterdir()) == sorted(
        p.name for p in built.parent.iterdir() if p.name != "__pycache__")
