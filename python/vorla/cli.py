"""vorla_cli: renders one plot to a PNG or SVG file.

    vorla_cli --output plot.png --width 400 --height 300 < plot.json

The canvas and camera come as flags, the plot (`plot_type`, `plot_params`) and its `stores` as
JSON on standard input: the form the shell-script export writes. The output's suffix (.png or
.svg) chooses raster or SVG.
"""
import argparse
import asyncio
import json
import pathlib
import sys

ASPECT_RATIO_MODES = {"ignore": "Ignore", "contain": "Contain", "cover": "Cover"}


def _number(text):
    # The export writes JSON numbers (and null for a value JSON cannot hold).
    value = json.loads(text)
    if value is not None and (isinstance(value, bool) or not isinstance(value, (int, float))):
        raise argparse.ArgumentTypeError(f"not a number: {text!r}")
    return value


def _size(text):
    value = _number(text)
    if not isinstance(value, int) or value < 0:
        raise argparse.ArgumentTypeError(f"not a pixel count: {text!r}")
    return value


def _camera_view(text):
    try:
        values = json.loads("[" + text + "]")
    except json.JSONDecodeError as e:
        raise argparse.ArgumentTypeError(f"not a list of numbers: {text!r}") from e
    return values


def _parser():
    p = argparse.ArgumentParser(prog="vorla_cli", description=__doc__.split("\n\n")[0])
    p.add_argument("--output", required=True, type=pathlib.Path,
                   help="the file to write: .png for a raster image, .svg for an SVG document")
    p.add_argument("--schema-version")
    p.add_argument("--graphics-format", choices=["Raster", "Vector"])
    p.add_argument("--width", type=_size)
    p.add_argument("--height", type=_size)
    p.add_argument("--device-pixel-ratio", type=_number)
    p.add_argument("--aspect-ratio-mode")
    p.add_argument("--view-mode")
    p.add_argument("--camera-view", type=_camera_view)
    p.add_argument("--plot-id")
    for side in ("left", "right", "top", "bottom"):
        p.add_argument(f"--margin-{side}", type=_number)
    return p


def request_of(args, plot):
    """The render request of the flags and the plot read from standard input."""
    if not isinstance(plot, dict):
        raise ValueError("standard input must hold a JSON object with plot_type and plot_params")
    request = {k: plot[k] for k in ("plot_type", "plot_params", "stores") if k in plot}
    flags = {"schema_version": args.schema_version, "width": args.width, "height": args.height,
             "device_pixel_ratio": args.device_pixel_ratio, "view_mode": args.view_mode,
             "camera_view": args.camera_view, "plot_id": args.plot_id,
             "margin_left": args.margin_left, "margin_right": args.margin_right,
             "margin_top": args.margin_top, "margin_bottom": args.margin_bottom}
    if args.aspect_ratio_mode is not None:
        flags["aspect_ratio_mode"] = ASPECT_RATIO_MODES.get(args.aspect_ratio_mode.lower(),
                                                            args.aspect_ratio_mode)
    request.update({k: v for k, v in flags.items() if v is not None})
    return request


def main(argv=None):
    parser = _parser()
    args = parser.parse_args(argv)
    suffix = args.output.suffix.lower()
    if suffix not in (".png", ".svg"):
        parser.error(f"--output must end in .png or .svg, not {args.output.name!r}")
    wanted = "Vector" if suffix == ".svg" else "Raster"
    if args.graphics_format is not None and args.graphics_format != wanted:
        parser.error(f"--graphics-format {args.graphics_format} cannot be written to a "
                     f"{suffix} file")
    try:
        plot = json.load(sys.stdin)
    except json.JSONDecodeError as e:
        print(f"vorla_cli: standard input is not JSON: {e}", file=sys.stderr)
        return 2

    import vorla  # here, so that --help works without a GPU library

    try:
        request = request_of(args, plot)
        render = vorla.render_to_svg if wanted == "Vector" else vorla.render_to_image
        result = asyncio.run(render(**request))
    except Exception as e:  # the render's own message is the answer
        print(f"vorla_cli: {e}", file=sys.stderr)
        return 1
    result.save(args.output)
    if result.timed_out:
        print("vorla_cli: a layer gave up waiting for store data; the plot is incomplete",
              file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
