# The two commands: `make run` (build and start the program against the
# simulated exchange) and `make test` (build and pass every suite). Both do all
# the set-up they need on a fresh machine.
BUILD   ?= build
JOBS    ?= $(shell nproc)
ABS_BUILD := $(abspath $(BUILD))
RELEASE ?= build-release
FUZZ    ?= build-fuzz
ABS_FUZZ := $(abspath $(FUZZ))

.PHONY: all setup web native build run run-live test lint bench fuzz clean

all: build

setup:
	@scripts/setup

web: setup
	@VLT_WWW_OUT=$(ABS_BUILD)/www node web/build.mjs

# Test builds carry generated test keys so the stand-in can sign bundles and
# updates; the release build keeps the production keys of settings.json.
native: web
	@cmake -S . -B $(BUILD) -G Ninja -Wno-dev $$(scripts/test-keys $(ABS_BUILD)) $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

build: native

# The program on the user's display (Xvfb when there is none) inside the
# sandbox, against the exchange stand-in; its data survives between runs.
run: build
	@tests/sandbox/run --user-display --home $(ABS_BUILD)/run-home --timeout 0 -- $(ABS_BUILD)/veltra-pro

# The program against the exchange's own hosts, with the production keys.
run-live: web
	@VLT_WWW_OUT=$(abspath $(RELEASE))/www node web/build.mjs
	@cmake -S . -B $(RELEASE) -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS) >/dev/null
	@cmake --build $(RELEASE) -j$(JOBS) --target veltra-pro
	@$(RELEASE)/veltra-pro

test: build
	@BUILD=$(ABS_BUILD) JOBS=$(JOBS) scripts/test

# ESLint, clang-format (check only) and clang-tidy; `make test` runs them too.
lint: build
	@BUILD=$(ABS_BUILD) JOBS=$(JOBS) scripts/lint

bench: build
	@cmake --build $(BUILD) -j$(JOBS) --target benchmarks
	@BUILD=$(ABS_BUILD) scripts/bench

# libFuzzer targets (clang, AddressSanitizer) in their own build directory,
# each run for FUZZ_SECONDS (default 60); not part of `make test`.
fuzz: web
	@VLT_WWW_OUT=$(ABS_FUZZ)/www node web/build.mjs
	@cmake -S . -B $(FUZZ) -G Ninja -Wno-dev -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link,address -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address \
	  -DVLT_FUZZ=ON -DVLT_WERROR=OFF $$(scripts/test-keys $(ABS_FUZZ)) $(CMAKE_ARGS) >/dev/null
	@cmake --build $(FUZZ) -j$(JOBS) --target fuzzers
	@scripts/fuzz $(ABS_FUZZ)

clean:
	rm -rf $(BUILD) $(RELEASE) $(FUZZ)
