# Entry points: `make run`, `make test`, `make bench`, `make install`, `make package`.
BUILD ?= build
CMAKE_FLAGS ?=
# The sanitizer build: the command line, the service and their tests under ASan and UBSan.
ASAN_BUILD ?= build-asan

.PHONY: all deps configure build test test-asan run bench install package clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure --timeout 600 -j2
	@$(MAKE) --no-print-directory test-asan

# Every sanitizer report ends the process with an error, leaks included (LeakSanitizer runs at
# exit), so a fault fails the test that ran into it, also in programs the tests start.
test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DVLM_SANITIZE=address,undefined $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(ASAN_BUILD) --target vlm_sanitized_tests
	cd $(ASAN_BUILD) && \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest -L sanitize --output-on-failure --timeout 600 -j2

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
	rm -rf $(BUILD) $(ASAN_BUILD)
