# Tallyfold: the two commands that set up, build, run and test on a fresh Debian 12 machine.
BUILD ?= build
# The same sources built with AddressSanitizer and UndefinedBehaviorSanitizer; make test runs
# the whole suite in both.
SANITIZE_BUILD ?= build-asan
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=Release
# Extra cache settings, e.g. CI passes -DTALLYFOLD_WERROR=ON.
CMAKE_EXTRA ?=
SOURCES = $(shell find src tests cli bench -name '*.cpp' -o -name '*.h')

.PHONY: all deps build build-sanitized run test test-sanitized package bench clean format format-check

all: build

deps:
	@scripts/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) $(CMAKE_EXTRA)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

$(SANITIZE_BUILD)/CMakeCache.txt:
	cmake -S . -B $(SANITIZE_BUILD) $(CMAKE_FLAGS) -DTALLYFOLD_SANITIZE=ON

build-sanitized: deps $(SANITIZE_BUILD)/CMakeCache.txt
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/tallyfold

test: format-check build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)
	$(MAKE) test-sanitized

test-sanitized: build-sanitized
	cd $(SANITIZE_BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The Debian package, from the build above: $(BUILD)/tallyfold_<version>_<arch>.deb.
package: build
	cd $(BUILD) && cpack

bench:
	@scripts/install-deps --bench
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) $(CMAKE_EXTRA) -DTALLYFOLD_BUILD_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)
	bench/run-all $(BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)

format:
	clang-format -i $(SOURCES)

# Fails on any file that differs from .clang-format; `make format` fixes them.
format-check: deps
	@clang-format --dry-run --Werror $(SOURCES) && echo "format-check: every source file is formatted"
