"""Every export format is read by the real parser of its language, and the parameters it carries
read back to the request's own map, for values that break naive quoting somewhere.

Parsers: Python's ast, V8 (node) and a JSX parser from npm (tests/js), Python's HTML parser for
the pages, bash -n, R's parse(), rustc, and json. A parser that is not installed skips its part
with the reason."""
import ast
import html.parser
import json
import os
import pathlib
import shutil
import subprocess

import pytest

import vorla._internal as internal
from vorla import cli

ROOT = pathlib.Path(__file__).resolve().parents[2]
JS_HELPER = ROOT / "tests" / "js" / "parse_exports.mjs"
JSX_PARSER = ROOT / "tests" / "js" / "node_modules" / "@babel" / "parser"

# Values that end a string, open a comment, expand in a shell, close a script element, set a
# prototype, or that a language cannot name or hold.
AWKWARD = {
    "quotes": "quote\" and 'apostrophe' '''\"\"\"",
    "backslashes": "back\\slash \\u0041 \\x41 \\",
    "line breaks": "line\nfeed\r\ncr\ttab\x0b\x0c",
    "nul": "nul\x00char",
    "controls": "\x01\x1b[31m\x1f\x7f",
    "script end": "</script><script>alert(1)</script><!-- -->",
    "template": "${x} #{x} {{x}}",
    "command": "$(touch pwned) $HOME",
    "backquotes": "`touch pwned` ``",
    "proto": "__proto__",
    "empty": "",
    "non-ascii": "Zürich ☃ 日本 \U0001F600",
    "separators": "\u2028\u2029\u0085\ufeff",
    "text direction": "abc\u202edef\u2066\u2069",
    "hashes": "# x ## y \"## z",
    "reserved": "if",
    "r dots": "..1",
    "long name": "n" * 10001,
    # rustc takes raw-string fences of at most 255 '#'.
    "hash runs": "#" * 255 + " " + "#" * 300,
    # Taken for an option when an argument begins with it.
    "leading dash": "-left-panel",
    "leading dashes": "--v2",
    "dash number": "-1.x",
    # Past what one argument of a command may hold.
    "very long": "x" * 200000,
}

NUL_MESSAGES = {
    "ExpressionR": "R cannot hold the NUL character in a text; this request has one",
    "ScriptR": "R cannot hold the NUL character in a text; this request has one",
    "ScriptBash": "a shell argument cannot hold the NUL character; this request has one",
}

GROUPS = {
    "python": ["ExpressionPython", "ScriptPython"],
    "javascript": ["ExpressionJs", "ScriptJs", "ScriptHtml", "ScriptHtmlReact"],
    "jsx": ["ExpressionJsx", "ScriptReact"],
    "r": ["ExpressionR", "ScriptR"],
    "bash": ["ScriptBash"],
    "rust": ["ExpressionRust", "ScriptRust"],
    "json": ["Json"],
}

JSX_PROPS = {"schema_version": "schemaVersion", "width": "width", "height": "height",
             "format": "format", "camera_view": "cameraMatrix",
             "aspect_ratio_mode": "aspectRatioMode",
             "aspect_ratio_alignment_mode": "aspectRatioAlignmentMode", "view_mode": "viewMode",
             "plot_type": "plotType", "plot_params": "plotParams", "plot_id": "plotId",
             "stores": "stores", "margin_left": "marginLeft", "margin_right": "marginRight",
             "margin_top": "marginTop", "margin_bottom": "marginBottom"}


def request(value):
    params = {"text": value, value: {"inner": [value, 1.5, True, None], value: value},
              "list": [value], "number": 3}
    return {"plot_type": "LayeredPlot",
            "plot_params": {"layers": [{"layer_type": "PointLayer", "layer_params": params}]},
            "plot_id": value, "schema_version": value, "margin_left": 2.5}


def export(code_format, value):
    return internal.render_to_script_py(code_format=code_format, **request(value))


def expected_map(value):
    """The parameter map, from the Json format, checked against the request it was made from."""
    got = json.loads(export("Json", value))
    req = request(value)
    assert got["plot_params"] == req["plot_params"]
    assert got["plot_id"] == value and got["schema_version"] == value
    assert got["format"] == "Raster"
    return got


def outputs(group, value):
    """The outputs of one group, and the formats that refuse the value (with their message)."""
    texts = {}
    for code_format in GROUPS[group]:
        if "\x00" in value and code_format in NUL_MESSAGES:
            with pytest.raises(internal.CallFailure) as info:
                export(code_format, value)
            assert str(info.value) == NUL_MESSAGES[code_format]
            continue
        texts[code_format] = export(code_format, value)
    return texts


def module_script(page):
    """The module script of a page, as an HTML parser splits it out."""
    class Scripts(html.parser.HTMLParser):
        def __init__(self):
            super().__init__(convert_charrefs=False)
            self.scripts, self.inside = [], False

        def handle_starttag(self, tag, attrs):
            if tag == "script":
                assert dict(attrs) == {"type": "module"}
                self.inside = True
                self.scripts.append("")

        def handle_endtag(self, tag):
            if tag == "script":
                self.inside = False

        def handle_data(self, data):
            if self.inside:
                self.scripts[-1] += data
    parser = Scripts()
    parser.feed(page)
    parser.close()
    assert len(parser.scripts) == 1
    return parser.scripts[0]


def need(program):
    if shutil.which(program) is None:
        pytest.skip(f"{program} is not installed")


@pytest.fixture(params=list(AWKWARD), ids=list(AWKWARD))
def value(request):
    return AWKWARD[request.param]


# ---- per language -------------------------------------------------------------------------------

def test_python(value):
    expected = expected_map(value)
    texts = outputs("python", value)
    tree = ast.parse(texts["ExpressionPython"], mode="eval")
    captured = eval(compile(tree, "<expression>", "eval"), {"render_to_image": lambda **kw: kw})
    assert captured == {k: v for k, v in expected.items() if k != "format"}

    script = ast.parse(texts["ScriptPython"])
    main = next(node for node in script.body if isinstance(node, ast.AsyncFunctionDef))
    call = main.body[0].value.value
    assert call.func.id == "render_to_image"
    assert {k.arg: ast.literal_eval(k.value) for k in call.keywords} == captured


def test_json(value):
    expected = expected_map(value)
    assert json.loads(outputs("json", value)["Json"]) == expected


def run_node(texts):
    need("node")
    if not JSX_PARSER.exists():
        pytest.skip("the JSX parser is not installed (scripts/install-deps installs it)")
    items = [{"format": f, "text": t} for f, t in texts.items()]
    done = subprocess.run(["node", "--experimental-vm-modules", "--no-warnings", str(JS_HELPER)],
                          input=json.dumps(items), capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return {r["format"]: r for r in json.loads(done.stdout)}


def test_javascript_and_pages(value):
    expected = expected_map(value)
    texts = outputs("javascript", value)
    for page in ["ScriptHtml", "ScriptHtmlReact"]:
        texts[page] = module_script(texts[page])
    results = run_node(texts)
    props = {JSX_PROPS[k]: v for k, v in expected.items() if k in JSX_PROPS and v is not None}
    for code_format, result in results.items():
        assert result["error"] is None, (code_format, result["error"])
        want = props if code_format == "ScriptHtmlReact" else expected
        assert result["value"] == want, code_format


def test_jsx(value):
    expected = expected_map(value)
    results = run_node(outputs("jsx", value))
    props = {JSX_PROPS[k]: v for k, v in expected.items() if k in JSX_PROPS and v is not None}
    for code_format, result in results.items():
        assert result["error"] is None, (code_format, result["error"])
        assert result["value"] == props, code_format


def test_bash(value, tmp_path):
    need("bash")
    expected = expected_map(value)
    texts = outputs("bash", value)
    if "ScriptBash" not in texts:
        return
    path = tmp_path / "render.sh"
    path.write_text(texts["ScriptBash"])
    checked = subprocess.run(["bash", "-n", str(path)], capture_output=True, text=True)
    assert checked.returncode == 0, checked.stderr
    # A stand-in command that writes its arguments and its input as JSON.
    runner = ('vorla_cli() { python3 -c \'import json, sys; '
              'print(json.dumps({"args": sys.argv[1:], "stdin": sys.stdin.read()}))\' "$@"; }; '
              'export -f vorla_cli; bash render.sh')
    done = subprocess.run(["bash", "-c", runner], cwd=tmp_path, capture_output=True, text=True,
                          check=True, env={"PATH": os.environ["PATH"]})
    got = json.loads(done.stdout)
    # What the package's own command makes of those arguments and that input.
    parsed = cli.request_of(cli._parser().parse_args(got["args"]), json.loads(got["stdin"]))
    assert parsed["plot_id"] == value and parsed["schema_version"] == value
    assert parsed["plot_type"] == expected["plot_type"]
    assert parsed["plot_params"] == expected["plot_params"]
    assert parsed["margin_left"] == expected["margin_left"]
    assert not (tmp_path / "pwned").exists()


# Reads each file with parse(), evaluates it with stand-ins for the package's functions, and
# prints the arguments of the rendering call as JSON with every text as hex of its UTF-8 bytes
# (R's own string printing depends on the locale).
R_READER = r"""
hex <- function(s) paste0('"', paste(as.character(charToRaw(enc2utf8(s))), collapse = ""), '"')
to_json <- function(x) {
  if (is.null(x)) return("null")
  if (is.list(x)) {
    items <- vapply(x, to_json, "")
    if (!is.null(names(x)))
      return(paste0("{", paste0(vapply(names(x), hex, ""), ":", items, collapse = ","), "}"))
    return(paste0("[", paste(items, collapse = ","), "]"))
  }
  items <- if (is.character(x)) vapply(x, hex, "") else if (is.logical(x)) tolower(as.character(x))
           else sprintf("%.17g", x)
  if (length(x) == 1) items else paste0("[", paste(items, collapse = ","), "]")
}
stand_in <- function(...) list(...)
for (path in commandArgs(TRUE)) {
  result <- tryCatch({
    code <- parse(file = path, encoding = "UTF-8")
    env <- new.env()
    env$library <- function(...) invisible(NULL)
    env$render_to_raster <- stand_in
    env$render_to_svg <- stand_in
    value <- NULL
    for (e in code) value <- eval(e, env)
    paste("OK", to_json(value))
  }, error = function(e) paste("ERROR", gsub("\n", " ", conditionMessage(e))))
  cat(result, "\n", sep = "")
}
"""


def unhex(v):
    if isinstance(v, str):
        return bytes.fromhex(v).decode("utf-8")
    if isinstance(v, list):
        return [unhex(e) for e in v]
    if isinstance(v, dict):
        return {unhex(k): unhex(e) for k, e in v.items()}
    return v


def as_r_reads(v):
    """What R makes of a JSON value written by the R writer: c() of one element is that element,
    empty lists and objects are both list()."""
    def scalar_kind(e):
        if isinstance(e, bool):
            return "bool"
        if isinstance(e, (int, float)):
            return "number"
        return "string" if isinstance(e, str) else None
    if isinstance(v, dict):
        return {k: as_r_reads(e) for k, e in v.items()} if v else []
    if isinstance(v, list):
        kinds = {scalar_kind(e) for e in v}
        if len(v) == 1 and None not in kinds:
            return v[0]
        return [as_r_reads(e) for e in v]
    return v


def run_r(tmp_path, texts):
    need("Rscript")
    reader = tmp_path / "reader.R"
    reader.write_text(R_READER)
    paths = []
    for code_format, text in texts.items():
        path = tmp_path / f"{code_format}.R"
        path.write_text(text, encoding="utf-8")
        paths.append(str(path))
    done = subprocess.run(["Rscript", "--vanilla", str(reader), *paths], capture_output=True,
                          text=True, timeout=120, env={**os.environ, "LC_ALL": "C.UTF-8"})
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == len(paths), done.stdout + done.stderr
    return dict(zip(texts, lines))


def test_r(value, tmp_path):
    expected = expected_map(value)
    texts = outputs("r", value)
    if not texts:
        return
    want = {"layers": expected["plot_params"]["layers"]}
    want.update({k: v for k, v in expected.items()
                 if k not in ("plot_type", "plot_params", "format")})
    # An R list keeps an entry whose value is NULL.
    want = as_r_reads(want)
    for code_format, line in run_r(tmp_path, texts).items():
        status, _, payload = line.partition(" ")
        assert status == "OK", (code_format, payload)
        assert unhex(json.loads(payload)) == want, code_format


# Stand-ins for the crates the Rust outputs name, so that rustc checks them as real code.
RUST_STUBS = """#![allow(warnings)]
mod vorla {
    pub struct RenderParams;
    pub async fn render(_: RenderParams) -> Vec<u8> { Vec::new() }
}
mod serde_json {
    pub fn from_str<T>(_: &str) -> Result<T, ()> { Err(()) }
}
"""


def raw_string_json(text):
    start = text.index('r#')
    fence = len(text[start + 1:]) - len(text[start + 1:].lstrip("#"))
    opening = start + 1 + fence + 1
    closing = text.index('"' + "#" * fence, opening)
    return json.loads(text[opening:closing])


def test_rust(value, tmp_path):
    need("rustc")
    expected = expected_map(value)
    texts = outputs("rust", value)
    source = (RUST_STUBS + "fn expression() {\n    let _ = " + texts["ExpressionRust"] + ";\n}\n"
              "async fn script() {\n" + texts["ScriptRust"] + "}\n")
    path = tmp_path / "exports.rs"
    path.write_text(source, encoding="utf-8")
    done = subprocess.run(["rustc", "--edition", "2021", "--crate-type", "lib", "--emit=metadata",
                           "-o", str(tmp_path / "exports.rmeta"), str(path)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    for code_format, text in texts.items():
        assert raw_string_json(text) == expected, code_format


# ---- nesting ------------------------------------------------------------------------------------

def nested(depth):
    value = 1
    for _ in range(depth):
        value = [value]
    return value


# The R call nests render_to_raster(layers = list(list(layer_params = list(deep = ...)))): four
# calls around the value, and R reads 50 levels. Python reads 200, deeper than a request may nest
# (128 levels, counted from plot_params: {"layers": [{"layer_params": {"deep": ...}}]} is four):
# the deepest request exports text that parses.
@pytest.mark.parametrize("language, code_format, deepest, refusal", [
    ("R", "ExpressionR", 50 - 4, "R reads at most "),
    ("Python", "ExpressionPython", 128 - 4, "plot_params.layers[0].layer_params.deep[0][0]")])
def test_deepest_nesting_that_parses(language, code_format, deepest, refusal, tmp_path):
    def text(depth):
        layers = [{"layer_type": "PointLayer", "layer_params": {"deep": nested(depth)}}]
        return internal.render_to_script_py(code_format=code_format, plot_type="LayeredPlot",
                                            plot_params={"layers": layers})
    with pytest.raises(internal.CallFailure) as info:
        text(deepest + 1)
    assert str(info.value).startswith(refusal)
    if language == "Python":
        ast.parse(text(deepest), mode="eval")
        with pytest.raises(SyntaxError):
            ast.parse("f(" + "[" * 200 + "]" * 200 + ")")
    else:
        line = run_r(tmp_path, {code_format: text(deepest)})[code_format]
        assert line.startswith("OK"), line
