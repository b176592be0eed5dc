# Thin wrapper over CMake. `make run` boots the player on its packaged default; `make test` runs every test.
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=

BUILD_WEB ?= build-web
# Emscripten's JavaScript optimiser needs acorn, which Debian installs as a Node.js module.
WEB_NODE_PATH ?= $(shell dpkg -L node-acorn 2>/dev/null | grep -m1 -E '/nodejs$$')

.PHONY: setup configure build run test bench clean web web-serve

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

# The web player's site in $(BUILD_WEB)/site: the same build settings (CMAKE_FLAGS) as the native build.
web: setup
	@NODE_PATH=$(WEB_NODE_PATH) emcmake cmake -S . -B $(BUILD_WEB) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@NODE_PATH=$(WEB_NODE_PATH) cmake --build $(BUILD_WEB) -j $(JOBS)

# Serves the built site on this machine's loopback address for a person to open in a browser.
WEB_PORT ?= 8080
web-serve: web
	@echo "web player: http://127.0.0.1:$(WEB_PORT)/ (Ctrl-C stops)"
	@python3 -m http.server $(WEB_PORT) --bind 127.0.0.1 --directory $(BUILD_WEB)/site

clean:
	@rm -rf $(BUILD) $(BUILD_WEB)
