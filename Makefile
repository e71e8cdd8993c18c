# make test: install what is missing, build, run every test.
# make run: build, then the dev service and orvane-link in a sandbox profile (scripts/run-sandbox):
#   the desktop application when there is a display, the console program otherwise or with MODE=console.
# make test-asan: make test with AddressSanitizer and UndefinedBehaviorSanitizer.
# make package: the Debian package build/<preset>/orvane-link_<version>_<arch>.deb (packaging/).
# make test-tsan: the tests with ThreadSanitizer; a report from any process built here fails the run.
# make fuzz [SECONDS=N]: the libFuzzer targets (preset fuzz, clang-16), each for N seconds (default 60).
# make test-windows: the Windows build (mingw-w64, libraries built once by scripts/setup-cross-deps),
#   its tests under Wine in a throw-away prefix, drawing on an Xvfb of their own, the
#   end-to-end ones against the dev service built for Linux.
PRESET ?= default
BUILD_DIR := build/$(PRESET)
CMAKE_FLAGS := $(if $(filter true,$(CI)),-DOLINK_WERROR=ON,)

.PHONY: deps configure build test test-asan test-tsan test-windows fuzz run package clean

deps:
	@scripts/setup-deps

configure: deps
	@cmake --preset $(PRESET) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build --preset $(PRESET)

test: build
	@scripts/setup-deps --tests
	@ctest --preset $(PRESET)

test-asan:
	@$(MAKE) --no-print-directory test PRESET=asan

# Reports go to files (the preset's log_path), so those of programs a test starts are seen too.
TSAN_REPORTS := build/tsan/reports
# TSan's shadow layout needs at most 28 bits of mmap randomisation; with more it cannot start.
TSAN_RUN := $(if $(shell test "$$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)" -gt 28 && echo y),setarch $(shell uname -m) -R)

test-tsan:
	@$(MAKE) --no-print-directory build PRESET=tsan
	@scripts/setup-deps --tests
	@rm -rf $(TSAN_REPORTS) && mkdir -p $(TSAN_REPORTS)
	@$(TSAN_RUN) ctest --preset tsan; status=$$?; \
	  if [ -n "$$(ls $(TSAN_REPORTS))" ]; then cat $(TSAN_REPORTS)/*; echo "ThreadSanitizer reports in $(TSAN_REPORTS)"; exit 1; fi; \
	  exit $$status

WINDOWS_DIR := build/windows

test-windows:
	@scripts/setup-deps
	@cmake --preset default $(CMAKE_FLAGS) >/dev/null
	@cmake --build --preset default --target orvane-devservice
	@prefix="$$(scripts/setup-cross-deps | tail -n1)" && \
	  cmake --preset windows -DOLINK_CROSS_PREFIX="$$prefix" \
	    -DOLINK_HOST_DEVSERVICE="$(CURDIR)/build/default/devservice/orvane-devservice" $(CMAKE_FLAGS) >/dev/null
	@cmake --build --preset windows
	@scripts/setup-deps --tests
	@rm -rf $(WINDOWS_DIR)/wineprefix
	@status=0; scripts/with-display ctest --preset windows || status=$$?; \
	  WINEPREFIX=$(CURDIR)/$(WINDOWS_DIR)/wineprefix wineserver -k 2>/dev/null || true; exit $$status

SECONDS ?= 60

fuzz:
	@scripts/setup-deps --fuzz
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz
	@scripts/run-fuzz $(SECONDS) build/fuzz

run: build
	@MODE=$(MODE) scripts/run-sandbox $(BUILD_DIR)

package: configure
	@cmake --build $(BUILD_DIR) --target deb

clean:
	rm -rf build
