# Front door for building and testing. `make test` is what CI runs.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
FUZZ_SECONDS ?= 60
ARCH ?= x86_64

.PHONY: all setup configure build test fuzz bench clean demo screenshots windows-deps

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

bench: build
	bench/md5-vs-md5sum $(BUILD)
	bench/manifest/compare-vs-md5sum $(BUILD)
	bench/rescan-vs-md5sum $(BUILD)
	bench/http-vs-curl $(BUILD)
	bench/install-vs-aria2c $(BUILD)

# The static Windows libraries for ARCH (x86_64 or i686), built from Debian's sources into the
# user's cache; prints their prefix.
windows-deps:
	scripts/setup-windows $(ARCH)

clean:
	rm -rf $(BUILD)

# Publishes a generated sample release, serves it with nginx and runs the installer on it.
demo: build
	BUILD=$(abspath $(BUILD)) scripts/demo

# The real program's screens for a person to look at: the demo clicked through under Xvfb,
# its screenshots in demo-install/screens/.
screenshots: build
	DEMO_HEADLESS=1 BUILD=$(abspath $(BUILD)) scripts/demo
