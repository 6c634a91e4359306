# vorla: every command installs what is missing first.
SHELL := /bin/bash
VENV := .venv
PY := $(VENV)/bin/python
BUILD := build/dev
JOBS ?= $(shell nproc)
export NODEVICE_SELECT := 1

.PHONY: deps build build-module install-module test test-cpp test-python demo bench clean sanitize

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja -DPython_EXECUTABLE=$(abspath $(PY)) -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Builds everything and puts the extension module into python/vorla/ for development.
build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)
	@$(MAKE) --no-print-directory install-module

# Only what the demo runs: the extension module and the adapter report, no test targets.
build-module: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target _internal vorla_adapter_info
	@$(MAKE) --no-print-directory install-module

# The module is written beside the installed one and renamed over it. A running Python process
# keeps its mapping of the old file; copying over the file in place would change the pages under
# that mapping and crash the process later.
MODULE_DIR ?= python/vorla
install-module:
	@for f in $(BUILD)/_internal*.so; do \
	  dest="$(MODULE_DIR)/$$(basename "$$f")"; \
	  cp "$$f" "$$dest.new.$$$$" && mv -f "$$dest.new.$$$$" "$$dest" || exit 1; \
	done

test: build
	@$(BUILD)/vorla_adapter_info
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 300
	PYTHONPATH=$(CURDIR)/python $(PY) -m pytest -n $(JOBS) -q tests/python

# The whole C++ test suite again under AddressSanitizer and UndefinedBehaviorSanitizer, in a build
# directory of its own. The Python modules are left out (the interpreter would need the sanitizer
# runtime preloaded). -O1 -g1 keeps the build small and the stacks readable. Any report ends the
# test that made it. Leak reports are off: the process-wide worker pools live until exit by design.
SANITIZE_BUILD := build/sanitize
SANITIZE_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
SANITIZE_ENV := ASAN_OPTIONS=detect_leaks=0:detect_stack_use_after_return=1 UBSAN_OPTIONS=print_stacktrace=1
SANITIZE_TARGETS := $(basename $(notdir $(wildcard tests/cpp/*_test.cpp))) zarr_corruption_sanitized_test

sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DPython_EXECUTABLE=$(abspath $(PY)) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
	  -DCMAKE_C_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(SANITIZE_FLAGS)" \
	  -DCMAKE_MODULE_LINKER_FLAGS="$(SANITIZE_FLAGS)"
	$(SANITIZE_ENV) cmake --build $(SANITIZE_BUILD) -j $(JOBS) --target $(SANITIZE_TARGETS)
	cd $(SANITIZE_BUILD) && $(SANITIZE_ENV) ctest -j $(JOBS) --output-on-failure --timeout 900

demo: build-module
	@mkdir -p out
	@$(BUILD)/vorla_adapter_info
	PYTHONPATH=$(CURDIR)/python $(PY) examples/scatter.py out
	PYTHONPATH=$(CURDIR)/python $(PY) examples/dotplot.py out
	PYTHONPATH=$(CURDIR)/python $(PY) examples/charts.py out

bench: build
	$(PY) bench/zarr_read_bench.py $(BUILD)/vorla_zarr_read_bench
	$(BUILD)/vorla_call_cost_bench
	$(PY) bench/reduce_bench.py $(BUILD)/vorla_reduce_bench
	PYTHONPATH=$(CURDIR)/python $(PY) bench/scatter_bench.py
	PYTHONPATH=$(CURDIR)/python $(PY) bench/big_request_bench.py
	$(BUILD)/vorla_fill_bench

clean:
	rm -rf build python/vorla/_internal*.so
