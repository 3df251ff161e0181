# Thin wrapper over CMake/CTest so that the usual commands work from a fresh clone.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup configure build run test bench clean install uninstall windows-deps windows test-windows release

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

# Installed like a desktop program: bin/kestrova, the desktop entry in
# share/applications and the icon in the hicolor theme, under PREFIX.
PREFIX ?= $(HOME)/.local

install: build
	@cmake --install $(BUILD) --prefix "$(PREFIX)"
	@$(MAKE) --no-print-directory refresh-menus PREFIX="$(PREFIX)"

uninstall:
	@cmake -DPREFIX="$(PREFIX)" -P cmake/uninstall.cmake
	@$(MAKE) --no-print-directory refresh-menus PREFIX="$(PREFIX)"

# Desktops read these caches; the tools are optional.
.PHONY: refresh-menus
refresh-menus:
	@if command -v update-desktop-database >/dev/null 2>&1 && [ -d "$(PREFIX)/share/applications" ]; then \
	  update-desktop-database -q "$(PREFIX)/share/applications" || true; fi
	@if command -v gtk-update-icon-cache >/dev/null 2>&1 && [ -f "$(PREFIX)/share/icons/hicolor/index.theme" ]; then \
	  gtk-update-icon-cache -q -t "$(PREFIX)/share/icons/hicolor" || true; fi

bench: setup build
	@scripts/bench

# Windows: cross-built with MinGW-w64 into build-win/, tested under Wine. The
# libraries are built once into $(KESTROVA_WIN_CACHE) (see docs/windows-build.md).
WIN_BUILD ?= build-win
KESTROVA_WIN_CACHE ?= $(HOME)/.cache/kestrova-win
export KESTROVA_WIN_CACHE

windows-deps:
	@scripts/setup-windows
	@JOBS=$(JOBS) scripts/windows-deps

windows: windows-deps
	@cmake -S . -B $(WIN_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release $(LAUNCHER) >/dev/null
	@cmake --build $(WIN_BUILD) -j $(JOBS)

# The Windows tests under Wine (see docs/windows-build.md): the cross-built
# unit tests through CTest, the end-to-end run of kestrova.exe beside the
# Linux build, whose answers it compares, and its self-update to the build's
# next release (kestrova_next.exe packed by scripts/release).
test-windows: setup windows build
	@JOBS=$(JOBS) scripts/test-windows $(WIN_BUILD) -j $(JOBS)

# The release assets of one version, both platforms built as that version, in
# $(DIST): kestrova-<VERSION>-linux-x86_64.tar.gz, kestrova-<VERSION>-windows-amd64.zip
# and SHA256SUMS (see scripts/release).
DIST ?= dist
release:
	@DIST="$(DIST)" JOBS=$(JOBS) scripts/release "$(VERSION)"

clean:
	rm -rf $(BUILD) $(WIN_BUILD) build-release
