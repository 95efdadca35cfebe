# Entry points: `make run`, `make test`, `make bench`, `make install`, `make package`.
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: all deps configure build test run bench install package clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure --timeout 600 -j2

run: build
	@scripts/run $(BUILD)

bench: build
	@scripts/bench $(BUILD)

# DESTDIR=/some/root installs below that folder.
install: build
	@cmake --install $(BUILD)

# Writes $(BUILD)/velmora-meter_<version>_<arch>.deb.
package: build
	@cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD)
