import os

# Mesa's device-select layer complains on every instance without a runtime directory.
os.environ.setdefault("NODEVICE_SELECT", "1")
