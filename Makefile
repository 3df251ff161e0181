# Thin wrapper over CMake/CTest so that the usual commands work from a fresh clone.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup configure build run test bench clean

all: build

setup:
	@scripts/setup

configure:
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: setup build
	@$(BUILD)/kestrova $(ARGS)

test: setup build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: setup build
	@scripts/bench

clean:
	rm -rf $(BUILD)
