"""Script export as Python sees it: the code_format argument, the request, texts that stay valid
programs whatever the request holds, and secrets of store descriptions that no export, message or
log repeats."""
import ast
import asyncio
import json
import logging
import shutil
import subprocess

import pytest

import vorla._internal as internal

FORMATS = ["ExpressionRust", "ScriptRust", "ExpressionPython", "ScriptPython", "ExpressionR",
           "ScriptR", "ExpressionJs", "ScriptJs", "ExpressionJsx", "ScriptReact", "ScriptHtml",
           "ScriptHtmlReact", "Json", "ScriptBash"]

# Texts that break naive quoting in one language or another (a NUL, which R and the shell cannot
# hold, is in the export parse check).
AWKWARD = ["quote\" and 'apostrophe'", "back\\slash", "line\nfeed\ttab", "\x01\x1f", "Zürich ☃",
           "\u2028\u2029", "'''\"\"\"", "${x} $(id) `id`", "</script><!--", "# not a comment"]

LAYERS = [{"layer_type": "PointLayer",
           "layer_params": {"id": "p", "values": [1, 2.5, -3], "flag": True, "none": None,
                            "nested": {"a-b": [{"c": "d"}], "": 0, "if": AWKWARD}}}]


def request(**extra):
    return {"plot_type": "LayeredPlot", "plot_params": {"layers": LAYERS}, **extra}


def script(code_format, **kwds):
    return internal.render_to_script_py(code_format=code_format, **request(**kwds))


# ---- code_format and request reading ------------------------------------------------------------

def test_missing_code_format_is_a_value_error():
    for kwds in [{}, request()]:
        with pytest.raises(ValueError) as info:
            internal.render_to_script_py(**kwds)
        assert str(info.value) == "Missing required 'code_format' keyword argument"


def test_positional_arguments_are_refused():
    with pytest.raises(TypeError):
        internal.render_to_script_py("Json")


@pytest.mark.parametrize("code_format, error, text", [
    ("json", Exception, "unknown variant `json`, expected one of " +
     ", ".join(f"`{name}`" for name in FORMATS)),
    ({"JSON": None}, Exception, "unknown variant `JSON`, expected one of " +
     ", ".join(f"`{name}`" for name in FORMATS)),
    (3, TypeError, "expected either a str or dict for enum"),
    (None, TypeError, "expected either a str or dict for enum"),
    ({}, ValueError, "expected tagged enum dict to have exactly 1 key"),
    ({"Json": 1, "ScriptBash": 2}, ValueError, "expected tagged enum dict to have exactly 1 key"),
    ({1: "Json"}, TypeError, "dict keys must have type str"),
])
def test_code_format_errors(code_format, error, text):
    # The request is bad as well: the code_format is read first.
    with pytest.raises(BaseException) as info:
        internal.render_to_script_py(code_format=code_format, width=-1)
    assert type(info.value) is error
    assert str(info.value) == text


def test_code_format_as_a_one_key_mapping():
    class Tag(dict):
        pass
    expected = script("Json")
    assert script({"Json": object()}) == expected
    assert script(Tag(Json=None)) == expected


def test_request_errors_are_call_failures():
    with pytest.raises(BaseException) as info:
        internal.render_to_script_py(code_format="Json")
    assert type(info.value) is internal.CallFailure
    assert "missing field `plot_type`" in str(info.value)
    with pytest.raises(internal.CallFailure):
        internal.render_to_script_py(code_format="Json", width=-1,
                                     **request())


@pytest.mark.parametrize("code_format", FORMATS)
def test_every_format_returns_text(code_format):
    text = script(code_format)
    assert isinstance(text, str)
    assert text.endswith("}") if code_format == "Json" else text.endswith("\n")


# ---- JSON -------------------------------------------------------------------------------------

def test_json_round_trip_of_the_default_request_with_a_plot():
    got = json.loads(script("Json", device_pixel_ratio=0.1, margin_left=2.5,
                            camera_view=[float(i) for i in range(16)]))
    assert list(got) == [
        "schema_version", "width", "height", "format", "device_pixel_ratio", "camera_view",
        "aspect_ratio_mode", "aspect_ratio_alignment_mode", "view_mode", "plot_type",
        "plot_params", "plot_id", "stores", "wait_for_store_gets", "timeout", "cache_enabled",
        "svg_compression_enabled", "svg_include_document", "margin_left", "margin_right",
        "margin_top", "margin_bottom", "pickable", "render_backend", "compute_backend"]
    assert got == {
        "schema_version": "0.1.20", "width": 100, "height": 100, "format": "Raster",
        "device_pixel_ratio": 0.10000000149011612, "camera_view": [float(i) for i in range(16)],
        "aspect_ratio_mode": "Contain", "aspect_ratio_alignment_mode": "Center",
        "view_mode": "2d", "plot_type": "LayeredPlot", "plot_params": {"layers": LAYERS},
        "plot_id": "default_plot", "stores": None, "wait_for_store_gets": True, "timeout": None,
        "cache_enabled": True, "svg_compression_enabled": False, "svg_include_document": True,
        "margin_left": 2.5, "margin_right": None, "margin_top": None, "margin_bottom": None,
        "pickable": False, "render_backend": None, "compute_backend": None}


NAN, INF = float("nan"), float("inf")


@pytest.mark.parametrize("fields, message", [
    ({"device_pixel_ratio": INF}, "device_pixel_ratio must be a finite number above 0, got inf"),
    ({"device_pixel_ratio": NAN}, "device_pixel_ratio must be a finite number above 0, got NaN"),
    ({"margin_top": -INF}, "margin_top must be a finite number, got -inf"),
    ({"margin_left": 1.0, "margin_bottom": NAN}, "margin_bottom must be a finite number, got NaN"),
    ({"camera_view": [1.0] * 5 + [NAN] + [1.0] * 10},
     "camera_view[5] must be a finite number, got NaN"),
    # Beyond a 32-bit float's range is an infinity too, once read.
    ({"device_pixel_ratio": 1e39}, "device_pixel_ratio must be a finite number above 0, got inf"),
])
def test_non_finite_request_numbers_are_refused_naming_the_field(fields, message):
    with pytest.raises(internal.CallFailure) as info:
        internal.render_to_script_py(code_format="Json", **request(**fields))
    assert str(info.value) == message
    with pytest.raises(internal.CallFailure) as info:
        internal.render_py(**request(**fields))
    assert str(info.value) == message


def test_a_json_export_reads_back_as_the_same_request():
    fields = {"device_pixel_ratio": 2.0, "margin_left": 3.5, "aspect_ratio_alignment_mode": "End",
              "camera_view": [1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.0, 0, 0.25, -0.5, 0, 1.0],
              "svg_include_document": False, "timeout": 40, "plot_id": "-left-panel",
              "schema_version": "--v2"}
    exported = json.loads(script("Json", **fields))
    assert json.loads(internal.render_to_script_py(code_format="Json", **exported)) == exported


def test_json_keeps_a_given_version_and_defaults_a_null_one():
    assert json.loads(script("Json", schema_version="2.0"))["schema_version"] == "2.0"
    assert json.loads(script("Json", schema_version=None))["schema_version"] == "0.1.20"


@pytest.mark.parametrize("code_format", ["ExpressionRust", "ScriptRust"])
def test_rust_formats_carry_the_full_map(code_format):
    text = script(code_format)
    # The layers hold "# not a comment", so the fence needs two '#'.
    start = text.index('r##"') + 4
    carried = json.loads(text[start:text.index('"##', start)])
    assert carried == json.loads(script("Json"))


# ---- Python ------------------------------------------------------------------------------------

@pytest.mark.parametrize("fmt", ["Raster", "Vector"])
def test_python_expression_evaluates_to_the_same_request(fmt):
    text = script("ExpressionPython", format=fmt, timeout=250, margin_top=1.5)
    function = "render_to_svg" if fmt == "Vector" else "render_to_image"
    assert text.startswith(function + "(\n")
    captured = eval(compile(text, "<expression>", "eval"), {function: lambda **kw: kw})
    assert "format" not in captured
    assert captured["plot_params"] == {"layers": LAYERS}
    assert captured["timeout"] == 250 and captured["margin_top"] == 1.5
    # The keywords are a request again.
    again = internal.render_to_script_py(code_format="Json", format=fmt, **captured)
    assert again == script("Json", format=fmt, timeout=250, margin_top=1.5)


def test_python_script_is_valid_python():
    text = script("ScriptPython")
    tree = ast.parse(text)
    compile(tree, "<script>", "exec")
    assert text.startswith("# /// script\n")
    assert '#     "vorla==0.1.0",\n' in text  # this package's release, not the schema version
    assert '# requires-python = ">=3.10"\n' in text
    assert [type(node).__name__ for node in tree.body] == ["ImportFrom", "Import",
                                                           "AsyncFunctionDef", "If"]


def test_unsafe_version_is_not_pinned():
    version = '1"\nimport os\n#'
    text = script("ScriptPython", schema_version=version)
    compile(text, "<script>", "exec")
    assert "\nimport os\n" not in text
    assert 'subdir="bindings-r")\n' in script("ScriptR", schema_version=version)
    assert '/@vorla/core";\n' in script("ScriptHtml", schema_version=version)
    assert '/@vorla/react"\n' in script("ScriptHtmlReact", schema_version=version)


# ---- shell, JavaScript, HTML, R -----------------------------------------------------------------

def test_bash_with_only_the_plot():
    text = script("ScriptBash")
    assert text.splitlines()[6:17] == [
        "vorla_cli \\", "  --output=plot.png \\", "  --schema-version='0.1.20' \\",
        "  --graphics-format='Raster' \\", "  --width=100 \\", "  --height=100 \\",
        "  --device-pixel-ratio=1.0 \\", "  --aspect-ratio-mode='contain' \\",
        "  --view-mode='2d' \\", "  --plot-id='default_plot' \\", "  <<'JSON'"]
    body = text[text.index("<<'JSON'\n") + 9:text.rindex("JSON\n")]
    assert json.loads(body) == {"plot_type": "LayeredPlot", "plot_params": {"layers": LAYERS}}


@pytest.mark.parametrize("fields, flags", [
    ({"aspect_ratio_alignment_mode": "Start"}, ["--aspect-ratio-alignment-mode='Start'"]),
    ({"aspect_ratio_alignment_mode": "Center"}, []),
    ({"svg_include_document": False, "svg_compression_enabled": True},
     ["--svg-include-document=false", "--svg-compression-enabled=true"]),
    ({"svg_include_document": True, "svg_compression_enabled": False}, []),
    ({"wait_for_store_gets": False, "timeout": 250}, ["--wait-for-store-gets=false", "--timeout=250"]),
    ({"render_backend": "Cpu", "compute_backend": "Gpu"},
     ["--render-backend='Cpu'", "--compute-backend='Gpu'"]),
])
def test_bash_writes_the_fields_that_change_the_output_when_not_the_default(fields, flags):
    def flag_lines(**kwds):
        return [line.strip().rstrip(" \\") for line in script("ScriptBash", **kwds).splitlines()
                if line.startswith("  --")]
    default = flag_lines()
    assert [line for line in flag_lines(**fields) if line not in default] == flags


@pytest.mark.skipif(shutil.which("bash") is None, reason="needs bash")
def test_bash_script_hands_values_over_unchanged(tmp_path):
    plot_id = "it's $(touch pwned) `touch pwned` ${HOME} \\ \"q\""
    text = script("ScriptBash", plot_id=plot_id, format="Vector")
    path = tmp_path / "render.sh"
    path.write_text(text)
    # A stand-in command that prints its arguments and its input.
    runner = 'vorla_cli() { printf "%s\\n" "$@"; cat; }; export -f vorla_cli; bash render.sh'
    out = subprocess.run(["bash", "-c", runner], cwd=tmp_path, capture_output=True, text=True,
                         check=True, env={"PATH": "/usr/bin:/bin"}).stdout
    args, _, stdin = out.partition("{\n")
    assert args.splitlines()[0] == "--output=plot.svg"
    assert "--plot-id=" + plot_id in args.splitlines()
    assert json.loads("{\n" + stdin)["plot_params"] == {"layers": LAYERS}
    assert not (tmp_path / "pwned").exists()


def node_accepts_module(tmp_path, source):
    path = tmp_path / "module.mjs"
    path.write_text(source)
    return subprocess.run(["node", "--check", str(path)], capture_output=True, text=True)


@pytest.mark.skipif(shutil.which("node") is None, reason="needs node")
@pytest.mark.parametrize("code_format", ["ExpressionJs", "ScriptJs", "ScriptHtml", "ScriptHtmlReact"])
def test_javascript_is_valid_module_code(tmp_path, code_format):
    text = script(code_format, format="Vector", plot_id="</script>\u2028'\"")
    if code_format.startswith("ScriptHtml"):
        start = text.index('<script type="module">\n') + len('<script type="module">\n')
        text = text[start:text.index("    </script>\n")]
    result = node_accepts_module(tmp_path, text)
    assert result.returncode == 0, result.stderr


def test_html_pages_cannot_be_closed_from_a_value():
    for code_format in ["ScriptHtml", "ScriptHtmlReact"]:
        page = script(code_format, plot_id="</script><script>alert(1)</script>")
        assert page.count("</script>") == 1
        assert page.count("<script") == 1
        assert "<!--" not in page
        assert "\\u003c/script\\u003e\\u003cscript\\u003ealert(1)" in page


def test_jsx_string_props_are_expressions():
    text = script("ExpressionJsx", plot_id='x" onClick="y')
    assert '  plotId={"x\\" onClick=\\"y"}\n' in text
    assert '  format={"Raster"}\n' in text


def test_r_names_and_lists():
    text = script("ExpressionR")
    assert text.startswith("render_to_raster(\n  layers = list(\n")
    # R refuses an empty name before "=": the object with one names its entries with setNames().
    assert "nested = setNames(list(\n          list(\n" in text
    assert '), c("a-b", "", "if"))' in text
    assert '          0,\n          c(\n            "quote' in text  # all strings
    assert "values = c(\n" in text
    assert "plot_type" not in text and "plot_params" not in text and "format" not in text


# ---- secrets ------------------------------------------------------------------------------------

@pytest.mark.parametrize("code_format", FORMATS)
def test_credentials_are_redacted(code_format):
    stores = {"remote": {"store_type": "HttpStore",
                         "store_params": {"url": "https://example.org/x.zarr",
                                          "options": {"method": "POST",
                                                      "headers": {"Authorization": "Bearer s3cr3t",
                                                                  "x-session-token": "s3cr3t",
                                                                  "Accept": "*/*"},
                                                      "body": "s3cr3t"}}},
              "signed": {"store_type": "HttpStore",
                         "store_params": {"url": "https://me:s3cr3t@example.org/y.zarr?v=1&sig=s3cr3t"
                                                 "&X-Amz-Signature=s3cr3t&access_token=s3cr3t"}}}
    text = script(code_format, stores=stores)
    assert "s3cr3t" not in text
    assert "*/*" in text and "https://example.org/x.zarr" in text
    assert "@example.org/y.zarr?v=1&sig=" in text.replace("\\u0026", "&")
    if code_format == "Json":
        options = json.loads(text)["stores"]["remote"]["store_params"]["options"]
        assert options["headers"] == {"Accept": "*/*", "Authorization": "<redacted>",
                                      "x-session-token": "<redacted>"}
        assert options["body"] == "<redacted>"
        assert json.loads(text)["stores"]["signed"]["store_params"]["url"] == (
            "https://<redacted>@example.org/y.zarr?v=1&sig=<redacted>"
            "&X-Amz-Signature=<redacted>&access_token=<redacted>")


def http(url, **options):
    return {"store_type": "HttpStore", "store_params": {"url": url, "options": options or None}}


# Each store description hides one secret, "SECRET<n>", where a reader of the URL or the request
# would find one; the rest of it is ordinary.
HOSTILE_STORES = [
    http("https:///alice:SECRET1@host/x.zarr"),
    http("https:alice:SECRET2@host/x.zarr"),
    http("https:\\\\alice:SECRET3@host/x.zarr"),
    http("https:/\\alice:SECRET4@host/x.zarr"),
    http("alice:SECRET5@host/x.zarr"),
    http("\t ht\ntps://alice:SECRET6@host/x.zarr"),
    http("https://host/x.zarr#access_token=SECRET7&state=s"),
    http("https://host/x.zarr?token\t=SECRET8"),
    http("https://host/x.zarr?%54oken=SECRET9"),
    http("https://host/x.zarr?v=1;sig=SECRET10"),
] + [http(f"https://host/x.zarr?v=1&{name}=SECRET{11 + i}") for i, name in enumerate(
    ["X-Amz-Security-Token", "x-amz-credential", "X-Goog-Signature", "X-Goog-Credential", "api_key",
     "APIKEY", "key", "password", "secret", "signature", "code"])] + [
    http("https://host/x.zarr", headers={name: f"SECRET{22 + i}", "Accept": "*/*"})
    for i, name in enumerate(["Password", "X-Password", "X-Passcode", "X-Session-Id", "X-Signature",
                              "Credentials", "X-Bearer", "Set-Cookie"])] + [
    http("https://host/x.zarr", referrer="https://alice:SECRET30@host/page"),
    http("https://host/x.zarr", referrer="https://host/page?code=SECRET31"),
] + [
    # Names that hold a credential word in any spelling, in the query and in the fragment.
    http(f"https://host/x.zarr{'?' if i % 2 == 0 else '#'}v=1&{name}=SECRET{32 + i}")
    for i, name in enumerate(["client_secret", "refresh_token", "id_token", "private_token",
                              "access_key", "api-key", "x-api-key", "auth", "Authorization",
                              "passwd", "jwt", "session", "sessionid", "credential"])] + [
    # Array and dotted forms that servers read as the plain name, a path parameter, and the URL
    # inside a blob: URL.
    http("https://host/x.zarr?token[]=SECRET46"),
    http("https://host/x.zarr?token%5B%5D=SECRET47"),
    http("https://host/x.zarr?access.token=SECRET48"),
    http("https://host/data.zarr;jsessionid=SECRET49/zarr.json"),
    http("blob:https://alice:SECRET50@host/uuid"),
    http("BLOB:\tblob:https://host/uuid?sig=SECRET51"),
] + [
    # Credential words a server reads under Unicode compatibility forms and case mappings, %u
    # escapes, and short words; user-info behind leading Unicode spaces.
    http(f"https://host/x.zarr?v=1&{name}=SECRET{52 + i}") for i, name in enumerate(
        ["pass", "pw", "passphrase", "to\u212Aen", "to%E2%84%AAen", "\u017Fession", "s\u0131g",
         "\uff54\uff4f\uff4b\uff45\uff4e", "%u0074oken", "X-Api-Key"])] + [
    http("\u00a0https://alice:SECRET62@host/x.zarr"),
    http("\ufeffhttps://alice:SECRET63@host/x.zarr"),
]


@pytest.mark.parametrize("code_format", FORMATS)
def test_no_secret_of_a_hostile_store_reaches_any_format(code_format):
    for n, store in enumerate(HOSTILE_STORES, start=1):
        text = script(code_format, stores={"remote": store})
        assert f"SECRET{n}" not in text, (store, text)
        assert "<redacted>" in text or "\\u003credacted\\u003e" in text, store
        assert "host" in text, store


def test_hostile_urls_keep_everything_but_their_secrets():
    exported = [json.loads(script("Json", stores={"remote": store}))["stores"]["remote"]
                ["store_params"]["url"] for store in HOSTILE_STORES[:10]]
    assert exported == [
        "https:///<redacted>@host/x.zarr",
        "https:<redacted>@host/x.zarr",
        "https:\\\\<redacted>@host/x.zarr",
        "https:/\\<redacted>@host/x.zarr",
        "<redacted>@host/x.zarr",
        "\t ht\ntps://<redacted>@host/x.zarr",
        "https://host/x.zarr#access_token=<redacted>&state=s",
        "https://host/x.zarr?token\t=<redacted>",
        "https://host/x.zarr?%54oken=<redacted>",
        "https://host/x.zarr?v=1;sig=<redacted>",
    ]
    exported = [json.loads(script("Json", stores={"remote": store}))["stores"]["remote"]
                ["store_params"]["url"] for store in HOSTILE_STORES[43:51]]
    assert exported == [
        "https://host/x.zarr?v=1&sessionid=<redacted>",
        "https://host/x.zarr#v=1&credential=<redacted>",
        "https://host/x.zarr?token[]=<redacted>",
        "https://host/x.zarr?token%5B%5D=<redacted>",
        "https://host/x.zarr?access.token=<redacted>",
        "https://host/data.zarr;jsessionid=<redacted>/zarr.json",
        "blob:https://<redacted>@host/uuid",
        "BLOB:\tblob:https://host/uuid?sig=<redacted>",
    ]
    exported = [json.loads(script("Json", stores={"remote": store}))["stores"]["remote"]
                ["store_params"]["url"] for store in HOSTILE_STORES[54:]]
    assert exported == [
        "https://host/x.zarr?v=1&to\u212Aen=<redacted>",
        "https://host/x.zarr?v=1&to%E2%84%AAen=<redacted>",
        "https://host/x.zarr?v=1&\u017Fession=<redacted>",
        "https://host/x.zarr?v=1&s\u0131g=<redacted>",
        "https://host/x.zarr?v=1&\uff54\uff4f\uff4b\uff45\uff4e=<redacted>",
        "https://host/x.zarr?v=1&%u0074oken=<redacted>",
        "https://host/x.zarr?v=1&X-Api-Key=<redacted>",
        "\u00a0https://<redacted>@host/x.zarr",
        "\ufeffhttps://<redacted>@host/x.zarr",
    ]
    # Harmless headers and the rest of the options are written as given.
    options = json.loads(script("Json", stores={"remote": HOSTILE_STORES[21]}))[
        "stores"]["remote"]["store_params"]["options"]
    assert options["headers"] == {"Accept": "*/*", "Password": "<redacted>"}


# Store descriptions with a value the reader cannot take, where a message could quote a secret; the
# message names the value's type only.
UNREADABLE_SECRETS = [
    (http("https://host/x.zarr", headers="Authorization: Bearer SECRET41"), "SECRET41",
     "invalid type: string, expected a map"),
    (http("https://host/x.zarr", body=12345678042), "12345678042",
     "invalid type: integer, expected a string"),
    (http("https://host/x.zarr", headers={"X-Pin": 43.4343}), "43.4343",
     "invalid type: floating point, expected a string"),
    ({"store_type": "https://alice:SECRET44@host", "store_params": {}}, "SECRET44",
     "unknown variant, expected one of `HttpStore`, `LocalStore`, `MemoryStore`"),
    # Integers beyond 64 bits, which no reader takes, whatever confidential field holds them.
    (http("https://host/x.zarr", headers={"X-Pin": 31415926535897932384626}),
     "31415926535897932384626", "invalid type: integer as u128, expected any value"),
    (http("https://host/x.zarr", body=2 ** 64), str(2 ** 64),
     "invalid type: integer as u128, expected any value"),
    ({"store_type": "HttpStore", "store_params": {"url": -(2 ** 70)}}, str(2 ** 70),
     "invalid type: integer as i128, expected any value"),
    (http("https://host/x.zarr", referrer=27182818284590452353602874),
     "27182818284590452353602874", "invalid type: integer as u128, expected any value"),
]

# URLs without secrets, written byte for byte: ordinary parameters of object stores and the rest
# of a URL are not credentials.
ORDINARY_URLS = [
    "https://host/x.zarr?version=3&format=zarr&alt=media",
    "https://storage.example.com/b/o.zarr?generation=1700000000000000&x-id=GetObject",
    "https://s3.example.com/b/x.zarr?response-content-type=application%2Foctet-stream",
    "https://host:8443/a;b/c.zarr?q=1#frag=2",
    "http://[::1]:9000/x.zarr?list-type=2&prefix=a%2Fb",
    "file:///data/x.zarr",
    # Names that hold a credential word's letters only inside a longer word.
    "https://host/x.zarr?codec=zstd&author=ann&design=grid&tokenizer=bpe&passage=2&signal=1"
    "&keyboard=us&authority=a",
]


def test_ordinary_urls_export_as_given():
    for code_format in FORMATS:
        for url in ORDINARY_URLS:
            text = script(code_format, stores={"remote": http(url)})
            assert "redacted" not in text, (code_format, url)
    exported = [json.loads(script("Json", stores={"remote": http(url)}))["stores"]["remote"]
                ["store_params"]["url"] for url in ORDINARY_URLS]
    assert exported == ORDINARY_URLS


# Names that hold a credential word among their words: before the end, numbered, indexed, plural,
# in camel case; codes, session ids and one-time passwords.
WORD_CREDENTIALS = [
    "token_value", "secret_value", "private_key_pem", "id_token_hint", "key_pair_id", "password1",
    "session_token2", "access_token2", "api_key_2", "token[0]", "api_key[value]",
    "user[password_confirmation]", "tokens", "passwords", "api_keys", "keys", "passwordConfirm",
    "auth_code", "authorization_code", "oauth_code", "authcode", "passcode", "code_verifier", "sid",
    "connect.sid", "otp"]
# Names that only hold such letters inside a word.
WORD_KEPT = ["codec", "author", "design", "tokenizer", "signal", "keyboard", "authority", "sign",
             "passage"]
# Every place a store's URL carries parameters: a store with the parameters `p` there, and where
# the Json export writes that URL.
PLACES = {
    "query": (lambda p: http(f"https://host/x.zarr?v=1&{p}"), lambda sp: sp["url"]),
    "fragment": (lambda p: http(f"https://host/x.zarr#v=1&{p}"), lambda sp: sp["url"]),
    "path": (lambda p: http(f"https://host/data.zarr;{p}/zarr.json"), lambda sp: sp["url"]),
    "referrer": (lambda p: http("https://host/x.zarr", referrer=f"https://host/page?{p}"),
                 lambda sp: sp["options"]["referrer"]),
}


@pytest.mark.parametrize("code_format", FORMATS)
def test_names_with_a_credential_word_are_redacted_in_every_place(code_format):
    stores, expected = {}, {}
    for place, (make, _) in PLACES.items():
        for i, name in enumerate(WORD_CREDENTIALS + WORD_KEPT):
            kept = name in WORD_KEPT
            value = f"KEPT{i:02d}Z" if kept else f"S3CR3T{i:02d}Z"
            stores[f"{place} {i}"] = make(f"{name}={value}")
            expected[f"{place} {i}"] = make(f"{name}={value if kept else '<redacted>'}")
    text = script(code_format, stores=stores)
    assert "S3CR3T" not in text
    for i in range(len(WORD_CREDENTIALS), len(WORD_CREDENTIALS) + len(WORD_KEPT)):
        assert f"KEPT{i:02d}Z" in text
    if code_format == "Json":
        exported = json.loads(text)["stores"]
        for key, store in expected.items():
            url_of = PLACES[key.split()[0]][1]
            assert url_of(exported[key]["store_params"]) == url_of(store["store_params"]), key


@pytest.mark.parametrize("store, secret, message", UNREADABLE_SECRETS)
def test_a_value_that_cannot_be_read_is_named_by_its_type(store, secret, message, capfd, caplog):
    calls = [lambda: internal.render_to_script_py(code_format="Json", **request(stores={"s": store})),
             lambda: internal.render_py(**request(stores={"s": store}))]
    for call in calls:
        with pytest.raises(internal.CallFailure) as info:
            call()
        assert message in str(info.value)
        assert secret not in str(info.value)
    assert secret not in capfd.readouterr().err + "".join(r.getMessage() for r in caplog.records)


def test_a_call_with_hostile_stores_shows_no_secret_in_its_answer_logs_or_errors(capfd, caplog):
    caplog.set_level(logging.DEBUG)
    stores = {f"remote{n}": store for n, store in enumerate(HOSTILE_STORES, start=1)}
    plot = {"format": "Vector", "width": 20, "height": 20, "stores": stores,
            "plot_type": "LayeredPlot", "plot_params": {"layers": []}}
    svg = asyncio.run(call_render(plot))
    seen = svg.decode() + capfd.readouterr().err + "".join(r.getMessage() for r in caplog.records)
    assert svg.startswith(b"<svg")
    assert not [n for n in range(1, len(HOSTILE_STORES) + 1) if f"SECRET{n}" in seen]


async def call_render(plot):
    return await internal.render_py(**plot)
