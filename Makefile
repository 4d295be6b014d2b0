# make demo: install the sample product and serve a request through kavrelrun.
# make test: build every preset (native, asan, win32, win64) and run all their tests.
PRESETS ?= native asan win32 win64
JOBS ?= $(shell nproc)

.PHONY: all deps build test bench fuzz load clean demo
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

# 200 clients posting 1 MiB bodies through lighttpd, kavrelrun and Perl (LOAD_SECONDS, default 20)
load: deps
	@cmake --preset native >/dev/null && cmake --build --preset native -j $(JOBS) >/dev/null
	@tests/load/load.py --seconds $${LOAD_SECONDS:-20}

# FUZZ_SECONDS per target (default 60)
fuzz: deps
	@scripts/fuzz.sh

clean:
	rm -rf build
