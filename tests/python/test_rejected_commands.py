"""Commands the WebGPU implementation rejects end the call with the implementation's message, and
the process goes on serving calls. A rejected command buffer must never reach the queue: the
implementation aborts the whole process there instead of reporting an error, so each case runs in
a child process of its own, where an abort shows as a crash rather than taking the test run down."""
import json
import os
import subprocess
import sys

import pytest

from layer_support import column, f32

HERE = os.path.dirname(os.path.abspath(__file__))

# A plain layer of each kind covering the middle of a 20 x 10 canvas in grey 200.
GREY = {"color_mode": "InstancedRgb",
        "color_params": {k: column([200], "Uint8") for k in ("r_values", "g_values", "b_values")}}
LAYERS = {
    "PointLayer": {"position_x": f32([0.5]), "position_y": f32([0.5]), "fill_color": GREY,
                   "point_radius": {"size_mode": "UniformSize", "size_params": 40.0}},
    "LineLayer": {"source_position_x": f32([0.0]), "source_position_y": f32([0.5]),
                  "target_position_x": f32([1.0]), "target_position_y": f32([0.5]),
                  "stroke_color": GREY,
                  "stroke_width": {"size_mode": "UniformSize", "size_params": 8.0}},
    "RectLayer": {"position_x0": f32([0.0]), "position_y0": f32([0.0]),
                  "position_x1": f32([1.0]), "position_y1": f32([1.0]), "fill_color": GREY},
}

# Every filter is a texture of its own, and a shader stage may see at most 16 sampled textures
# under the default limits: any of these counts is more than one stage can take.
FILTER_COUNTS = [17, 40]

CHILD = """
import json, sys
import vorla._internal as internal
from layer_support import f32, failure_of, layered_plot, rgba, run

layer_type, layer, filters = sys.argv[1], json.loads(sys.argv[2]), int(sys.argv[3])

def filtered(count):
    passing = {"criteria_mode": "Quantitative",
               "criteria_params": {"values": f32([0.5]), "min": 0.0, "max": 1.0}}
    return layered_plot(layer_type, dict(layer, filtering_criteria=[passing] * count))

view = dict(width=20, height=10, aspect_ratio_mode="Ignore")
message = failure_of(internal.render_py, **view, **filtered(filters))
after = rgba(run(internal.render_py, **view, **filtered(1)), 20, 10)
print(json.dumps({"message": message, "pixel": after[5, 10].tolist()}))
"""


@pytest.mark.parametrize("filters", FILTER_COUNTS)
@pytest.mark.parametrize("layer_type", sorted(LAYERS))
def test_a_rejected_draw_ends_the_call_and_the_next_call_renders(layer_type, filters):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([HERE, *(p for p in sys.path if p)]))
    out = subprocess.run([sys.executable, "-c", CHILD, layer_type, json.dumps(LAYERS[layer_type]),
                          str(filters)], capture_output=True, text=True, timeout=300, env=env)
    assert out.returncode == 0, out.stderr[-4000:]
    result = json.loads(out.stdout.splitlines()[-1])
    assert "Validation Error" in result["message"], result["message"]
    assert result["pixel"] == [200, 200, 200, 255]
