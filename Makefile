# make demo: install the sample product and serve a request through kavrelrun.
# make test: build every preset (native, asan, win32, win64) and run all their tests.
PRESETS ?= native asan win32 win64
JOBS ?= $(shell nproc)

.PHONY: all deps build test bench fuzz clean demo
all: build

deps:
	@scripts/install-deps.sh

build: deps
	@set -e; for p in $(PRESETS); do \
	  cmake --preset $$p >/dev/null && cmake --build --preset $$p -j $(JOBS); \
	done

test: build
	@scripts/run-tests.sh $(PRESETS)

demo: deps
	@cmake --preset native >/dev/null && cmake --build --preset native -j $(JOBS)
	@/usr/bin/python3 demo/demo.py

bench: deps
	@bench/run.sh

# FUZZ_SECONDS per target (default 60)
fuzz: deps
	@scripts/fuzz.sh

clean:
	rm -rf build
