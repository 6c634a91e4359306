import os
import pathlib
import sys

# Mesa's device-select layer complains on every instance without a runtime directory.
os.environ.setdefault("NODEVICE_SELECT", "1")

ROOT = pathlib.Path(__file__).resolve().parents[2]
# The test-only bridge module is built next to the development build.
sys.path.insert(0, os.environ.get("VORLA_TEST_BRIDGE_DIR", str(ROOT / "build" / "dev" / "tests" / "bridge")))
