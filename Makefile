# Entry points: `make demo` runs the codecs on the bundled samples,
# `make test` builds everything and runs every test through CTest.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build install demo bench test test-tsan test-sanitize test-large test-werror check-format fuzz clean deps deps-build

all: build

# What building the library and the programs needs (all that `make demo`
# installs); `deps` adds GoogleTest, gnuplot and Debian's Python stack for
# the tests and benchmarks.
deps-build:
	@if ! command -v cmake >/dev/null || ! command -v g++ >/dev/null || \
	   [ ! -f /usr/include/spng.h ] || [ ! -f /usr/include/CLI/CLI.hpp ] || \
	   ! pkg-config --exists libtiff-4 2>/dev/null || ! pkg-config --exists libturbojpeg 2>/dev/null; then \
	  echo "Installing build dependencies (cmake, g++, image libraries)"; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq cmake g++ make \
	    libspng-dev libtiff-dev libturbojpeg0-dev libcli11-dev pkg-config </dev/null; \
	fi

deps: deps-build
	@if [ ! -f /usr/include/gtest/gtest.h ] || ! command -v gnuplot >/dev/null; then \
	  echo "Installing test dependencies (libgtest-dev, gnuplot)"; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq libgtest-dev gnuplot-nox </dev/null; \
	fi
	@# The Python package and its tests use Debian's Python, /usr/bin/python3.
	@if [ ! -f /usr/include/pybind11/pybind11.h ] || ! /usr/bin/python3 -c \
	     'import numpy, pybind11, pytest, zarr, numcodecs, entrypoints, dask.array, distributed, tifffile, PIL, imageio' \
	     2>/dev/null; then \
	  echo "Installing the Python package's dependencies (numpy, pybind11, zarr, dask)"; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq python3-dev python3-numpy \
	    pybind11-dev python3-pybind11 python3-setuptools python3-wheel python3-pip python3-venv \
	    python3-pytest python3-zarr python3-numcodecs python3-entrypoints python3-dask \
	    python3-distributed python3-tifffile python3-pil python3-imageio </dev/null; \
	fi

# CMAKE_ARGS adds settings to the build's configuration (CI: warnings as
# errors, -DPYRA_WERROR=ON, so that one build serves both).
CMAKE_ARGS ?=
build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# Library, headers, pkg-config and CMake package files, programs, their man
# pages, the user guides and the licence (share/doc/pyra).
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Runs in threads under ThreadSanitizer: the C API's calls at once, and the
# threads inside one run (the thread team, the transforms, every codec).
TSAN_SUITES = test_api test_base test_image test_transform test_codec test_container
test-tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPYRA_TSAN=ON >/dev/null
	cmake --build build-tsan -j $(JOBS) --target $(TSAN_SUITES)
	for suite in $(TSAN_SUITES); do \
	  TSAN_OPTIONS=halt_on_error=1 ./build-tsan/bin/$$suite \
	    --gtest_filter='*Thread*:ForBlocks*:Vector*' || exit 1; \
	done

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPYRA_SANITIZE=ON >/dev/null
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS)

# Everything built again in build-werror with warnings as errors.
test-werror: deps
	cmake -S . -B build-werror -DCMAKE_BUILD_TYPE=Release -DPYRA_WERROR=ON >/dev/null
	cmake --build build-werror -j $(JOBS)

# clang-format on the C and C++ lines changed since the merge base with the
# upstream branch, or the previous commit (FORMAT_BASE picks another).
FORMAT_BASE ?=
check-format:
	@command -v clang-format-diff >/dev/null || { \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq clang-format </dev/null; }
	./scripts/check_format.sh $(FORMAT_BASE)

# The 8192 x 8192 round trips, disabled in `make test` for their time.
LARGE_TESTS = test_codec test_container
test-large: build
	cd $(BUILD) && for suite in $(LARGE_TESTS); do \
	  ./bin/$$suite --gtest_also_run_disabled_tests --gtest_filter='Large*:*/Large*' || exit 1; \
	done

# Fuzzes each decoder and image reader for FUZZ_SECONDS with AFL++ (installed
# if missing) in build-fuzz; FUZZ_TARGETS picks them. Fails when a crash or
# hang is found.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= fuzz_grey fuzz_colour fuzz_plain fuzz_file fuzz_png fuzz_pnm fuzz_tiff fuzz_jpeg
fuzz: deps
	./scripts/fuzz.sh -s $(FUZZ_SECONDS) -b $(CURDIR)/build-fuzz $(FUZZ_TARGETS)

# Builds only the programs it runs, quietly (the compiler's output goes to
# a log, shown when the build fails); leaves its PNGs in demo-out/.
demo: deps-build
	@mkdir -p $(BUILD)
	@echo "building pyra and the classic programs (log: $(BUILD)/demo-build.log)"
	@{ cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release && \
	   cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS) pyra_command; } \
	   >$(BUILD)/demo-build.log 2>&1 || { tail -n 30 $(BUILD)/demo-build.log; exit 1; }
	@./scripts/demo.sh $(BUILD)/bin demo-out

# Times every built program against OpenJPEG, Grok, OpenJPH, libjpeg-turbo and
# JPEG XL on the samples and on photographs up to 4096 x 4096 (about 6 minutes
# on 2 cores; the tools and photographs are installed by the script); more raw
# images as ARGS="file.raw LINES PIXELS BYTES ..." (BYTES 1 or 2 greyscale,
# 3 colour). BENCH_ONLY=REGEX picks images by label and BENCH_RUNS,
# BENCH_RUNS_MID, BENCH_RUNS_LARGE set the repeats (scripts/bench.sh -h).
# Then the cost of forged inputs to the pyra command (doc/bench/forged.md),
# and the pyra file's tiles, speed and memory (doc/bench/file.md, BENCH_FILE_*),
# and its seams at tile edges at low rates (doc/bench/tile_edges.md).
PROGRAMS = pyrapak pyradec pyrachrom pyrachromdec pyrabinpak pyrabindec
bench: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS) pyra_command
	./scripts/bench.sh -b $(BUILD)/bin $(ARGS)
	./scripts/bench_forged.sh $(BUILD)/bin doc/bench/forged.md
	./scripts/bench_file.sh -B $(BUILD)
	/usr/bin/python3 scripts/bench_tile_edges.py -b $(BUILD)/bin

clean:
	rm -rf $(BUILD) build-sanitize build-tsan build-werror

# The codecs in WebAssembly and the page that shows a file sharpening as it
# arrives (web/README.md). `make web` writes web/dist/; `make serve` serves
# it on 127.0.0.1:$(PORT). web-deps installs Debian's emscripten and what the
# browser tests need; the tests in `make test` are skipped without them.
.PHONY: web web-deps serve
PORT ?= 8000
WEB_PACKAGES = emscripten node-acorn nodejs chromium chromium-driver python3-selenium
web-deps:
	@missing=$$(for package in $(WEB_PACKAGES); do \
	  dpkg -s $$package 2>/dev/null | grep -q '^Status: install ok installed' || echo $$package; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing web dependencies:" $$missing; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing </dev/null; \
	fi

web: web-deps
	JOBS=$(JOBS) ./web/build.sh web/dist build-web

serve: web
	python3 web/serve.py web/dist --port $(PORT)
