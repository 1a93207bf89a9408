# Thin wrapper over CMake presets; the README's two commands are `make run` and `make test`.
.PHONY: setup build run test test-asan fuzz bench format clean

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 300

setup:
	./scripts/install-deps

build: setup
	@test -f build/build.ninja || cmake --preset dev
	cmake --build build -j $(JOBS)

run: build
	./build/vellora-engine

test: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

test-asan: setup
	@test -f build-asan/build.ninja || cmake --preset asan
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# The random drivers, each FUZZ_SECONDS long, under AddressSanitizer and UBSan.
FUZZERS = form http contract selector
fuzz: setup
	@test -f build-asan/build.ninja || cmake --preset asan
	cmake --build build-asan -j $(JOBS) $(foreach f,$(FUZZERS),--target vl_$(f)_fuzz)
	set -e; for f in $(FUZZERS); do ./build-asan/tests/vl_$${f}_fuzz --seconds $(FUZZ_SECONDS); done

bench: setup
	@test -f build-bench/build.ninja || cmake --preset bench
	cmake --build build-bench -j $(JOBS)
	./bench/run-all build-bench

format:
	find src tests bench -name '*.cpp' -o -name '*.hpp' | xargs clang-format -i

clean:
	rm -rf build build-asan build-bench
