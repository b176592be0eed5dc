# Thin wrapper over CMake. `make run` boots the player on its packaged default; `make test` runs every test.
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: setup configure build run test bench clean

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Builds only the player and its data, not every test and benchmark.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target velmo-player package_data
	@$(BUILD)/Player/velmo-player --packaged-data $(BUILD)/Player/package --persistent-data $(BUILD)/Player/persistent

test: build
	@ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

# Each benchmark prints its standing against its peer ("ours/peer = 0.93×"); those lines are
# gathered again at the end.
bench: build
	@rm -f $(BUILD)/bench-summary.txt
	@for b in $(BUILD)/bench/bench_*; do $$b | tee -a $(BUILD)/bench-summary.txt; done
	@echo; echo "Standing (ours/peer, below 1 is faster):"; grep -a 'ours/peer' $(BUILD)/bench-summary.txt || true

clean:
	@rm -rf $(BUILD)
