# make demo: install the sample product and serve a request through kavrelrun.
# make test: build every preset (native, asan, win32, win64) and run all their tests.
PRESETS ?= native asan win32 win64
JOBS ?= $(shell nproc)

.PHONY: all deps build test bench fuzz load clean demo install package
all: build

# The Debian packages of the target that is made (scripts/install-deps.sh names the sets).
DEPS = test
demo: DEPS = demo
bench: DEPS = bench
load: DEPS = load
fuzz: DEPS = fuzz
deps:
	@scripts/install-deps.sh $(DEPS)

build: deps
	@set -e; for p in $(PRESETS); do \
	  cmake --preset $$p >/dev/null && cmake --build --preset $$p -j $(JOBS); \
	done

# Builds and tests preset by preset, and prints each stage's time at the end.
test: deps
	@scripts/run-tests.sh -j $(JOBS) $(PRESETS)

demo: deps
	@cmake --preset native >/dev/null && cmake --build --preset native -j $(JOBS)
	@/usr/bin/python3 demo/demo.py

bench: deps
	@bench/run.sh

# make install [PREFIX=/usr/local]: the native build's programs, library, headers, sample
# product and man pages. make package: the .deb, in build/package.
PREFIX ?= /usr/local
install: DEPS = demo
install: deps
	@cmake --preset native >/dev/null && cmake --build --preset native -j $(JOBS) >/dev/null
	@cmake --install build/native --prefix $(PREFIX)

package: DEPS = package
package: deps
	@cmake --preset native >/dev/null && cmake --build --preset native -j $(JOBS) >/dev/null
	@cpack -G DEB --config build/native/CPackConfig.cmake -B build/package

# 200 clients posting 1 MiB bodies through lighttpd, kavrelrun and Perl (LOAD_SECONDS, default 20)
load: deps
	@cmake --preset native >/dev/null && cmake --build --preset native -j $(JOBS) >/dev/null
	@tests/load/load.py --seconds $${LOAD_SECONDS:-20}

# FUZZ_SECONDS per target (default 60)
fuzz: deps
	@scripts/fuzz.sh

clean:
	rm -rf build
