# make test: install what is missing, build, run every test.
# make run: build, then the dev service and orvane-link in a sandbox profile (scripts/run-sandbox).
# make test-asan: make test with AddressSanitizer and UndefinedBehaviorSanitizer.
# make package: the Debian package build/<preset>/orvane-link_<version>_<arch>.deb (packaging/).
PRESET ?= default
BUILD_DIR := build/$(PRESET)
CMAKE_FLAGS := $(if $(filter true,$(CI)),-DOLINK_WERROR=ON,)

.PHONY: deps configure build test test-asan run package clean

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

run: build
	@scripts/run-sandbox $(BUILD_DIR)

package: configure
	@cmake --build $(BUILD_DIR) --target deb

clean:
	rm -rf build
