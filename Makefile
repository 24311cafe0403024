# make run     builds the two programs (not the tests) and runs library in the
#              current directory
# make test    installs the Debian packages the tests need when some are
#              missing (tools/install-test-packages.sh), builds everything,
#              the tests too, runs every test, plain and under the
#              sanitizers (the second whether the first passed or not), lists
#              the tests skipped, each with its reason, and says how each
#              ended
# make bench   generates a million records and compares speed and memory
# make bench-sqlite  every operation side by side with SQLite at a school's
#              size, 100k, 1M and 10M (BENCH_SIZES; 10M needs some 7 GB in
#              /var/tmp, as much in TMPDIR while it runs, and about half
#              an hour): not part of make bench
# make fuzz    builds the fuzz harnesses (tests/fuzz) with clang under libFuzzer,
#              ASan and UBSan into build-fuzz and runs each for FUZZ_SECONDS
#              (default 60) from its seed corpus
# make install installs the programs, manual pages and bash completion under
#              PREFIX (default /usr/local), staged under DESTDIR when it is set
# make package builds the Debian packages with dpkg-buildpackage:
#              build/library_VERSION_ARCH.deb and its debug symbols,
#              build/library-dbgsym_VERSION_ARCH.deb
# JOBS=N       the number of jobs every build runs at once, the package's
#              and the tests' own included (default: one a core)

JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
# The scripts that build (the package test, the install test) take as many
# jobs as the rest.
export JOBS

# No "Entering directory" for the makes below this one, cmake --build's
# included: MAKEFLAGS reaches them through the environment.
MAKEFLAGS += --no-print-directory

.PHONY: all configure build run install package test test-packages test-plain test-sanitized bench bench-sqlite clean fuzz

# CMake's notices, warnings and errors show; its progress lines do not.
CMAKE_CONFIGURE = cmake --log-level=NOTICE

all: build

# The libraries the programs are built with, installed first when missing
# (as root or through sudo; otherwise named in one line).
configure:
	@./tools/install-test-packages.sh --programs
	$(CMAKE_CONFIGURE) -S . -B build -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

# Only what is run or installed; the test suite is most of the compile time.
build: configure
	cmake --build build -j $(JOBS) --target library library-op

run: build
	./build/library

install: build
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)"

package:
	./tools/build-deb.sh build

test-plain: configure
	cmake --build build -j $(JOBS)
	cd build && ctest --output-on-failure --no-tests=error -j $(JOBS)

test-sanitized:
	$(CMAKE_CONFIGURE) -S . -B build-sanitized -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON $(CMAKE_FLAGS)
	cmake --build build-sanitized -j $(JOBS)
	cd build-sanitized && ctest --output-on-failure --no-tests=error -j $(JOBS)

test-packages:
	./tools/install-test-packages.sh

# The sanitized half runs whether the plain half passed or not, and the
# skipped tests are listed either way; then how each half ended, and the
# status is a failure when either failed.
test: test-packages
	@rm -f build/Testing/Temporary/LastTest*.log build-sanitized/Testing/Temporary/LastTest*.log
	@plain=0; sanitized=0; \
	  $(MAKE) test-plain || plain=$$?; \
	  $(MAKE) test-sanitized || sanitized=$$?; \
	  ./tools/skipped-tests.sh build build-sanitized; \
	  ./tools/test-results.sh build=$$plain build-sanitized=$$sanitized

bench:
	$(CMAKE_CONFIGURE) -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DBUILD_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	./bench/run.sh build-bench

bench-sqlite:
	$(CMAKE_CONFIGURE) -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DBUILD_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	./bench/sqlite.sh build-bench

clean:
	rm -rf build build-sanitized build-bench build-fuzz

FUZZ_SECONDS ?= 60

# The corpus stays as committed: what a run finds goes to a scratch directory.
fuzz:
	@command -v clang++ >/dev/null || { echo "make fuzz: clang is not installed (Debian: clang libclang-rt-14-dev)"; exit 1; }
	$(CMAKE_CONFIGURE) -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DLIBRARY_FUZZ=ON "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"
	set -e; for source in tests/fuzz/*_fuzz.cpp; do \
	  name=$$(basename $$source .cpp); corpus=$${name%_fuzz}; \
	  cmake --build build-fuzz -j $(JOBS) --target $$name; \
	  rm -rf build-fuzz/found/$$corpus; mkdir -p build-fuzz/found/$$corpus; \
	  found=$(CURDIR)/build-fuzz/found; \
	  build-fuzz/$$name -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=$$found/ $$found/$$corpus $(CURDIR)/tests/fuzz/corpus/$$corpus; \
	done
