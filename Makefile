# Set-up and build entry points; see README.md.
BUILD ?= build
SAN_BUILD ?= build-sanitize
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
TEST_FLAGS ?=
BENCH_FLAGS ?=

.PHONY: all deps build run test test-sanitize test-tsan fuzz bench clean

all: build

deps:
	@scripts/deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/src/corvane

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) $(TEST_FLAGS)

# Unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS) -L unit $(TEST_FLAGS)

# The async runtime, and the web server driven from outside (HTTP routes,
# sockets, uploads, the browser client), under ThreadSanitizer. Only what
# those tests run is built; CI (.ci/run) runs it last, so a build that
# cannot start under the sanitizer is seen at once.
TSAN_TARGETS = corvane fake_provider corvane_runtime_test corvane_web_e2e_test corvane_socket_e2e_test \
  corvane_upload_e2e_test corvane_test_relay
TSAN_TESTS = ^(Runtime|WebServer|SettingsRoutes|DraftCheck|Socket|Uploads|WebClient)
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_TSAN=ON $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TARGETS)
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) \
	  -R '$(TSAN_TESTS)' -E '^WebClient\.Vitest$$' $(TEST_FLAGS)

# The decoders of outside bytes under clang's libFuzzer (clang 16: older
# ones cannot compile libstdc++ 12's <expected>), each target for
# CORVANE_FUZZ_SECONDS (120) seconds. Not part of CI (.ci/run).
fuzz:
	scripts/deps.sh --fuzz
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	ctest --test-dir $(FUZZ_BUILD) --output-on-failure -L fuzz $(TEST_FLAGS)

# Benchmarks, each printing its figures beside a baseline measured in the same run.
bench: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	$(BUILD)/bench/corvane_save_bench --benchmark_repetitions=3 $(BENCH_FLAGS)
	$(BUILD)/bench/corvane_state_save_bench --benchmark_repetitions=3 $(BENCH_FLAGS)
	$(BUILD)/bench/corvane_vecdb_bench $(BENCH_FLAGS)
	$(BUILD)/bench/corvane_doc_index_bench $(BENCH_FLAGS)
	$(BUILD)/bench/corvane_stdio_bench $(BENCH_FLAGS)
	$(BUILD)/bench/corvane_web_sync_bench --benchmark_repetitions=3 $(BENCH_FLAGS)
	$(BUILD)/bench/corvane_web_start_bench $(BENCH_FLAGS)
	$(BUILD)/bench/corvane_resume_bench $(BENCH_FLAGS)
	$(BUILD)/bench/corvane_tui_frame_bench --benchmark_repetitions=3 $(BENCH_FLAGS)
	$(BUILD)/bench/corvane_cloud_frames_bench --benchmark_repetitions=3 $(BENCH_FLAGS)
	$(BUILD)/bench/corvane_cloud_sessions_bench --benchmark_repetitions=3 $(BENCH_FLAGS)
	$(BUILD)/bench/corvane_input_bench $(BENCH_FLAGS)
	$(BUILD)/bench/corvane_cloud_crypto_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true $(BENCH_FLAGS)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
