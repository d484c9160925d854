# Front door for building and testing. `make test` is what CI runs.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
FUZZ_SECONDS ?= 60
ARCH ?= x86_64

.PHONY: all setup configure build test fuzz bench clean demo screenshots windows-deps windows \
	test-windows

all: build

setup:
	scripts/setup

configure: setup
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# Runs every fuzz target for FUZZ_SECONDS each.
fuzz: build
	FUZZ_SECONDS=$(FUZZ_SECONDS) tests/fuzz/run-all $(BUILD)

# BASELINE (optional): another build folder whose program bench/latency also times, for a
# before-and-after figure.
BASELINE ?=
bench: build
	bench/md5-vs-md5sum $(BUILD)
	bench/manifest/compare-vs-md5sum $(BUILD)
	bench/rescan-vs-md5sum $(BUILD)
	bench/http-vs-curl $(BUILD)
	bench/install-vs-aria2c $(BUILD)
	bench/update-scale $(BUILD)
	bench/update-vs-zsync $(BUILD)
	bench/latency $(BUILD) $(BASELINE)
	bench/idle-cpu $(BUILD)
	bench/publish-vs-zip $(BUILD)

# The static Windows libraries for ARCH (x86_64 or i686), built from Debian's sources into the
# user's cache; prints their prefix.
windows-deps:
	scripts/setup-windows $(ARCH)

# The Windows programs for ARCH, cross-built with mingw-w64: build-win64/corvale-installer.exe,
# publish.exe and keygen.exe (build-win32/ for i686). The 64-bit build also holds the test
# programs, which run under wine.
WIN_BUILD ?= $(if $(filter i686,$(ARCH)),build-win32,build-win64)
# -O2 as on Linux: g++ 12 at -O3 warns falsely (-Wrestrict) inside std::string's operator+.
# The programs are stripped of their symbols.
WIN_OPT = -O2 -DNDEBUG
windows:
	deps="$$(scripts/setup-windows $(ARCH) | tail -n 1)" && \
	cmake -S . -B $(WIN_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCORVALE_WIN_ARCH=$(ARCH) -DCORVALE_WIN_DEPS="$$deps" -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_C_FLAGS_RELEASE="$(WIN_OPT)" -DCMAKE_CXX_FLAGS_RELEASE="$(WIN_OPT)" \
	  -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s \
	  -DCORVALE_TESTS=$(if $(filter i686,$(ARCH)),OFF,ON) && \
	cmake --build $(WIN_BUILD) -j $(JOBS)

# The Windows build's tests under wine: its test programs, then the real program installing,
# updating and checking from nginx on loopback, its window under Xvfb and a path past 260
# characters (tests/windows/run-all). Needs the Linux build for the publishing tool.
test-windows: build
	$(MAKE) windows ARCH=x86_64
	cd build-win64 && ctest --output-on-failure -j $(JOBS) --timeout 600
	tests/windows/run-all build-win64 $(BUILD)

clean:
	rm -rf $(BUILD)

# Publishes a generated sample release, serves it with nginx and runs the installer on it.
demo: build
	BUILD=$(abspath $(BUILD)) scripts/demo

# The real program's screens for a person to look at: the demo clicked through under Xvfb,
# its screenshots in demo-install/screens/.
screenshots: build
	DEMO_HEADLESS=1 BUILD=$(abspath $(BUILD)) scripts/demo
