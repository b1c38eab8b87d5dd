# SPDX-License-Identifier: MIT
# Entry points: `make demo` (sample packs through the whole road) and
# `make test` (a clean build and every test, the reader on emulated
# Cortex-M0, M4, M7 and RISC-V cores against the host and in a firmware
# project's cross build, then again under ASan/UBSan, the worker tests
# under TSan, the CLI under valgrind, and each fuzzer briefly).
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# make test builds every part and stops when a library is missing, rather
# than skipping what lacks it.
TEST_PARTS = -DPAKMORA_CLI=ON -DPAKMORA_TESTS=ON

.PHONY: all deps build demo test device-test device-size device-bench bench fuzz install format clean windows windows-test

all: build

# Each target installs the Debian packages it needs (scripts/install-deps.sh
# GROUP): make, make build and make demo only the build's and the icons.
deps:
	@scripts/install-deps.sh build

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

# Quiet: the build's output goes to build/demo-build.log; V=1 shows it and
# every command of the demo.
V ?= 0
demo: deps
	@scripts/install-deps.sh demo
	@V=$(V) JOBS=$(JOBS) CMAKE_FLAGS="$(CMAKE_FLAGS)" scripts/demo.sh --build build

# Seconds each fuzzer runs in `make test` (`make fuzz` takes FUZZ_SECONDS).
FUZZ_TEST_SECONDS ?= 10
# Tests that run the worker threads (the library's, and preview's), for the
# ThreadSanitizer build; it keeps line tables only (-g1), which its reports
# need, and builds faster.
TSAN_TESTS ?= *Workers*:ParallelTiles*:ParallelDecode*:PreviewPage.SameFilesForAnyWorkerCount

test:
	@scripts/install-deps.sh all
	rm -rf build build-asan build-tsan
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $(TEST_PARTS) $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)
	cd build && ctest --output-on-failure -j $(JOBS)
	scripts/device-test.sh build
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DPAKMORA_SANITIZE=ON $(TEST_PARTS) $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DPAKMORA_TSAN=ON $(TEST_PARTS) $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS) --target pakmora_tests
	TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/pakmora_tests --gtest_filter='$(TSAN_TESTS)'
	scripts/valgrind-check.sh build
	$(MAKE) windows-test
	rm -rf build-fuzz
	FUZZ_BUILD=$(CURDIR)/build-fuzz FUZZ_JOBS=2 scripts/fuzz-run.sh $(FUZZ_TEST_SECONDS)

# The Windows build (build-windows/bin: pakmora.dll, pakmora.exe, the tests)
# and its tests under Wine against the native build in build/; windows-test
# does nothing where the cross compiler or Wine is missing.
windows:
	@scripts/install-deps.sh build windows
	JOBS=$(JOBS) scripts/windows-build.sh build-windows

windows-test: build
	@if command -v x86_64-w64-mingw32-g++-posix >/dev/null && \
	    { command -v wine64 >/dev/null || [ -x /usr/lib/wine/wine64 ]; }; then \
	  rm -rf build-windows && $(MAKE) windows && scripts/windows-test.sh build-windows build; \
	else echo "windows-test: no mingw-w64 or Wine here; skipped"; fi

# The reader on Cortex-M0, M4, M7 and RISC-V under emulation, against the
# host, and a firmware project that adds pakmora to its CMake cross build
# (tests/device/, tests/firmware-consumer/).
device-test: build
	@scripts/install-deps.sh device
	scripts/device-test.sh build

# The reader's code size, stack and RAM on a Cortex-M4, as benchmark-table rows.
device-size: build
	@scripts/install-deps.sh device
	scripts/device-test.sh --measure build

# Micro-benchmarks briefly, then the comparison table (scripts/bench-run.sh),
# then the reader on each device core.
bench:
	@scripts/install-deps.sh build bench demo device
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DPAKMORA_TESTS=OFF -DPAKMORA_BENCH=ON $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS)
	scripts/bench-run.sh build-bench
	JOBS=$(JOBS) scripts/device-bench.sh build-bench

# The reader's instructions per byte on each device core against the bare
# work, its code size per switch configuration and its stack, under qemu's
# deterministic instruction counts (scripts/device-bench.sh).
device-bench: build
	@scripts/install-deps.sh device
	JOBS=$(JOBS) scripts/device-bench.sh build

# Every fuzz target for FUZZ_SECONDS each under ASan/UBSan (clang 14, in
# build-fuzz); fails on any finding.
FUZZ_SECONDS ?= 60
fuzz:
	@scripts/install-deps.sh build fuzz test
	FUZZ_BUILD=$(CURDIR)/build-fuzz FUZZ_JOBS=$(JOBS) scripts/fuzz-run.sh $(FUZZ_SECONDS)

install: build
	cmake --install build

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-asan build-tsan build-bench build-fuzz build-deps build-windows demo
