# Thin wrapper over CMake/CTest so that the usual commands work from a fresh clone.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup configure build run test bench clean

all: build

setup:
	@scripts/setup

# ccache, when installed, lets several checkouts of the tree share compiled objects.
LAUNCHER := $(if $(shell command -v ccache 2>/dev/null),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

configure:
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LAUNCHER) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Without a display (no X11, no Wayland) the program runs in browser mode and
# prints the address to open.
run: setup build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  $(BUILD)/kestrova --serve; \
	else \
	  $(BUILD)/kestrova $(ARGS); \
	fi

test: setup build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@cd frontend && node node_modules/typescript/bin/tsc --noEmit -p . && node node_modules/vitest/vitest.mjs run
	@KESTROVA_BIN=$(abspath $(BUILD))/kestrova KESTROVA_ARTIFACTS=$(abspath $(BUILD))/artifacts \
	  node frontend/e2e/run.mjs

bench: setup build
	@scripts/bench

clean:
	rm -rf $(BUILD)
