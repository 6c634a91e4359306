"""vorla_cli: renders one plot to a PNG or SVG file.

    vorla_cli --output plot.png --width 400 --height 300 < plot.json

Standard input holds a JSON object with the request: at least `plot_type` and `plot_params`, and
any other field of the request (the Json export is such an object). Flags override what it holds.
The output's suffix (.png or .svg) chooses raster or SVG. Every failure is one line on standard
error, "vorla_cli: <message>", and a non-zero exit status.

Exit status: 0 the plot is written; 1 the render failed; 2 the command line or standard input was
refused; 3 the plot is written but incomplete (a layer gave up waiting for store data); 130
interrupted.
"""
import argparse
import asyncio
import json
import logging
import pathlib
import sys

ASPECT_RATIO_MODES = {"ignore": "Ignore", "contain": "Contain", "cover": "Cover"}


# The written plot misses data: a script that goes on with it (`set -e`) must be told.
INCOMPLETE = 3


class Refusal(Exception):
    """A failure of this command that ends it with one line and status 2."""


def _number(text):
    # The export writes JSON numbers (and null for a value JSON cannot hold).
    try:
        value = json.loads(text)
    except json.JSONDecodeError:
        value = text
    if value is not None and (isinstance(value, bool) or not isinstance(value, (int, float))):
        raise argparse.ArgumentTypeError(f"not a number: {text!r}")
    return value


def _size(text):
    value = _number(text)
    if not isinstance(value, int) or value < 0:
        raise argparse.ArgumentTypeError(f"not a pixel count: {text!r}")
    return value


def _milliseconds(text):
    value = _number(text)
    if not isinstance(value, int) or not 0 <= value <= 2 ** 32 - 1:
        raise argparse.ArgumentTypeError(
            f"takes a whole number of milliseconds from 0 to 4294967295, not {text!r}")
    return value


def _boolean(text):
    if text not in ("true", "false"):
        raise argparse.ArgumentTypeError(f"not true or false: {text!r}")
    return text == "true"


def _camera_view(text):
    try:
        values = json.loads("[" + text + "]")
    except json.JSONDecodeError as e:
        raise argparse.ArgumentTypeError(f"not a list of numbers: {text!r}") from e
    return values


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        # argparse would print the usage too; one line is the whole answer here.
        raise Refusal(message)


# Flags and the request fields they set, with their readers. Values may begin with "-" when
# given as --flag=VALUE, which is how the shell export writes them.
_FIELDS = [
    ("--schema-version", "schema_version", str),
    ("--graphics-format", "format", str),
    ("--width", "width", _size),
    ("--height", "height", _size),
    ("--device-pixel-ratio", "device_pixel_ratio", _number),
    ("--aspect-ratio-mode", "aspect_ratio_mode", str),
    ("--aspect-ratio-alignment-mode", "aspect_ratio_alignment_mode", str),
    ("--view-mode", "view_mode", str),
    ("--camera-view", "camera_view", _camera_view),
    ("--plot-id", "plot_id", str),
    ("--margin-left", "margin_left", _number),
    ("--margin-right", "margin_right", _number),
    ("--margin-top", "margin_top", _number),
    ("--margin-bottom", "margin_bottom", _number),
    ("--svg-include-document", "svg_include_document", _boolean),
    ("--svg-compression-enabled", "svg_compression_enabled", _boolean),
    ("--wait-for-store-gets", "wait_for_store_gets", _boolean),
    ("--timeout", "timeout", _milliseconds),
    ("--render-backend", "render_backend", str),
    ("--compute-backend", "compute_backend", str),
]


def _parser():
    p = _Parser(prog="vorla_cli", description=__doc__.split("\n\n")[0],
                epilog=__doc__.split("\n\n")[-1].strip(),
                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--output", required=True, type=pathlib.Path,
                   help="the file to write: .png for a raster image, .svg for an SVG document")
    for flag, field, reader in _FIELDS:
        p.add_argument(flag, dest=field, type=reader)
    return p


def request_of(args, plot):
    """The render request: the object read from standard input, with the flags given over it."""
    if not isinstance(plot, dict):
        raise Refusal("standard input must hold a JSON object with plot_type and plot_params")
    request = dict(plot)
    flags = {field: getattr(args, field) for _, field, _ in _FIELDS}
    if flags["aspect_ratio_mode"] is not None:
        flags["aspect_ratio_mode"] = ASPECT_RATIO_MODES.get(flags["aspect_ratio_mode"].lower(),
                                                            flags["aspect_ratio_mode"])
    request.update({k: v for k, v in flags.items() if v is not None})
    return request


def _one_line(error):
    text = str(error) or type(error).__name__
    return " ".join(text.split("\n"))


def _run(argv):
    args = _parser().parse_args(argv)
    suffix = args.output.suffix.lower()
    if suffix not in (".png", ".svg"):
        raise Refusal(f"--output must end in .png or .svg, not {args.output.name!r}")
    wanted = "Vector" if suffix == ".svg" else "Raster"
    if args.format is not None and args.format != wanted:
        raise Refusal(f"--graphics-format {args.format} cannot be written to a {suffix} file")
    try:
        plot = json.load(sys.stdin)
    except (json.JSONDecodeError, UnicodeDecodeError) as e:
        raise Refusal(f"standard input is not JSON: {e}") from e
    request = request_of(args, plot)

    import vorla  # here, so that --help works without a GPU library

    # A failed call's report goes to the "vorla" logger, which would print it a second time: this
    # command's one line says it.
    vorla_logger = logging.getLogger("vorla")
    vorla_logger.addHandler(logging.NullHandler())
    vorla_logger.propagate = False

    render = vorla.render_to_svg if wanted == "Vector" else vorla.render_to_image
    result = asyncio.run(render(**request))
    result.save(args.output)
    if result.timed_out:
        print("vorla_cli: a layer gave up waiting for store data; the plot is incomplete",
              file=sys.stderr)
        return INCOMPLETE
    return 0


def main(argv=None):
    try:
        return _run(argv)
    except Refusal as e:
        print(f"vorla_cli: {_one_line(e)}", file=sys.stderr)
        return 2
    except SystemExit:
        raise  # --help
    except KeyboardInterrupt:
        print("vorla_cli: interrupted", file=sys.stderr)
        return 130
    except BaseException as e:  # noqa: B902 - a failed call is by design no Exception
        print(f"vorla_cli: {_one_line(e)}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
