# make test: install what is missing, build, run every test.
# make run ARGS=...: build and start orvane-link.
PRESET ?= default
BUILD_DIR := build/$(PRESET)
CMAKE_FLAGS := $(if $(filter true,$(CI)),-DOLINK_WERROR=ON,)

.PHONY: deps configure build test run clean

deps:
	@scripts/setup-deps

configure: deps
	@cmake --preset $(PRESET) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build --preset $(PRESET)

test: build
	@ctest --preset $(PRESET)

run: build
	@$(BUILD_DIR)/src/app/orvane-link $(ARGS)

clean:
	rm -rf build
