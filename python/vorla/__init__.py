"""vorla: layered plots rendered with WebGPU (raster) or written as SVG, from Python.

    import vorla
    image = await vorla.render_to_image(**params)   # an Image: .rgba, .width, .height, .save()
    rgba = await vorla.render_py(**params)          # the raw answer of the native module

The entry functions are those of the native module `vorla._internal`; called from here, a store
that the request describes in `stores` as a local directory is served from that directory to that
call only, unless a store of that name is registered with `vorla.zarr`.
"""
import contextvars as _contextvars
import logging as _logging
import os as _os

# A failed call raises its exception and sends one record to the "vorla" logger. As in any
# library, the record reaches only handlers the application configured: a caller that catches
# the failure and configured no logging sees nothing printed.
_logging.getLogger("vorla").addHandler(_logging.NullHandler())


def _quiet_device_selection():
    # Mesa's device-selection layer complains on standard error at every instance when there is no
    # desktop session to select a device for (servers, containers, CI). It has nothing to choose
    # there, so it is kept out of the way unless the caller decided about it.
    if "NODEVICE_SELECT" in _os.environ:
        return
    runtime_dir = _os.environ.get("XDG_RUNTIME_DIR")
    if not runtime_dir or not _os.path.isdir(runtime_dir):
        _os.environ["NODEVICE_SELECT"] = "1"


_quiet_device_selection()

from . import zarr  # noqa: E402  (after the environment is settled)
from . import _internal  # noqa: E402
from ._image import Image, SvgDocument  # noqa: E402

__all__ = ["Image", "SvgDocument", "brush_py", "extent_py", "log_info", "pick_py", "render_py",
           "render_to_image", "render_to_script_py", "render_to_svg", "zarr"]

log_info = _internal.log_info
render_to_script_py = _internal.render_to_script_py


def _start(entry, *args, **kwds):
    # Each call starts in a copy of the caller's context holding its own store descriptions: the
    # native core reads the stores in the context the call started in, and the caller's context
    # keeps nothing of the call.
    def start():
        zarr.serve_request_stores(kwds.get("stores"))
        return entry(*args, **kwds)
    return _contextvars.copy_context().run(start)


def render_py(**kwds):
    """Renders the plot; answers an awaitable of the raw bytes (see `vorla._internal.render_py`)."""
    return _start(_internal.render_py, **kwds)


def pick_py(screen_x, screen_y, **kwds):
    """The elements under a screen position; y counts from the bottom of the canvas."""
    return _start(_internal.pick_py, screen_x, screen_y, **kwds)


def brush_py(brush_params, **kwds):
    return _start(_internal.brush_py, brush_params, **kwds)


def extent_py(**kwds):
    return _start(_internal.extent_py, **kwds)


async def render_to_image(**params):
    """Renders the plot as a raster image (whatever `format` says) and answers an `Image`."""
    params = dict(params, format="Raster")
    answer = await render_py(**params)
    return Image.from_render(answer, params.get("width", 100), params.get("height", 100))


async def render_to_svg(**params):
    """Renders the plot as SVG (whatever `format` says) and answers an `SvgDocument`."""
    params = dict(params, format="Vector")
    answer = await render_py(**params)
    return SvgDocument(bytes(answer[:-1]), timed_out=bool(answer[-1]),
                       compressed=bool(params.get("svg_compression_enabled")))
