# The commands a newcomer types. Each first installs what is missing.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_WORKERS ?= 1
BENCH_BUILD ?= build-bench
BENCH_FILES ?= 20000
BENCH_REPS ?= 5
BENCH_RSS_FILES ?= 100000
BENCH_ARGS ?=
WINDOWS_BUILD ?= build-windows

.PHONY: all deps build check test test-asan run package install clean fuzz fuzz-build fuzz-smoke bench \
	windows test-windows windows-package

all: build

deps:
	@scripts/install-deps build app fixtures package

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The unit tests alone, for quick work between edits: no package, no
# sanitizer build, no fuzzing. `make test` stays the whole gate.
check: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) -LE package

# Every test, then again under AddressSanitizer and UndefinedBehaviorSanitizer.
test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory fuzz-smoke
	$(MAKE) --no-print-directory test-windows

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DTAGFIX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# The libFuzzer targets, in a clang build of their own; each runs for
# FUZZ_SECONDS seconds (FUZZ_WORKERS processes side by side).
fuzz-build:
	@scripts/install-deps build fuzz
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DTAGFIX_FUZZ=ON -DTAGFIX_BUILD_APP=OFF -DBUILD_TESTING=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

fuzz: fuzz-build
	fuzz/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_WORKERS)

# A short run in every test pass, so that the targets keep building and the
# kept findings keep passing.
fuzz-smoke:
	$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=25 FUZZ_WORKERS=1

# The speed benchmark: tagfix-cli repair and the dialog against a floor
# program and the general taggers, on a synthetic library of BENCH_FILES tracks, in a
# Release build of its own (bench/run_bench.py; README "Performance").
bench:
	@scripts/install-deps build app bench
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DTAGFIX_BUILD_APP=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target bench_programs
	/usr/bin/python3 bench/run_bench.py --build $(BENCH_BUILD) --work $(BENCH_BUILD)/bench-work \
	  --files $(BENCH_FILES) --reps $(BENCH_REPS) --rss-files $(BENCH_RSS_FILES) $(BENCH_ARGS)

# Builds the dialog program and opens it.
run: $(BUILD)/CMakeCache.txt
	@scripts/install-deps build app
	cmake --build $(BUILD) -j $(JOBS) --target tagfix
	$(BUILD)/app/tagfix

# tagfix.exe and tagfix-cli.exe for 64-bit Windows, cross-compiled with
# mingw-w64 and linked statically, in a build folder of their own.
windows:
	@scripts/install-deps windows
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DTAGFIX_HOST_CLI=$(abspath $(BUILD))/cli/tagfix-cli $(CMAKE_FLAGS)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# The zip for Windows users: both programs, a read-me and the licence,
# $(WINDOWS_BUILD)/tagfix-VERSION-windows-x64.zip.
windows-package: windows
	cmake --build $(WINDOWS_BUILD) --target windows-package

# The Windows build's tests under Wine, in a Wine prefix of their own (the
# byte comparison with the Linux build needs `make build` first).
test-windows: build windows-package
	cd $(WINDOWS_BUILD) && $(CURDIR)/tests/windows/run-under-wine ctest --output-on-failure -j $(JOBS)

# The Debian package (CPack), written into $(BUILD): tagfix_VERSION_ARCH.deb.
package: build
	cmake --build $(BUILD) --target package

# cmake --install under PREFIX (default /usr/local).
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Every build folder, the Windows build's (build-windows) too.
clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD) $(WINDOWS_BUILD)
