# Quick start: `make run` and `make test` on a fresh Debian machine.
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)
NATIVE  = build/native
RELEASE = build/release
WIN32   = build/win32
PREFIX  ?= /usr/local
FUZZ    = build/fuzz
TSAN    = build/tsan
# Seconds each fuzz target runs: FUZZ_SECONDS in `make fuzz`, FUZZ_TEST_SECONDS
# (after its seed corpus) in `make test`.
FUZZ_SECONDS      ?= 60
FUZZ_TEST_SECONDS ?= 5

.PHONY: all deps run test test-native test-win32 test-fuzz test-tsan release win32 fuzz-build fuzz \
        tsan bench bench-quality screenshot spectrogram install uninstall clean

all: release

deps:
	@./scripts/install-deps.sh

release: deps
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DQUENLITH_TESTS=OFF
	cmake --build $(RELEASE) -j $(JOBS)

run: release
	./scripts/run-main.sh $(RELEASE)

test: test-native test-win32 test-fuzz test-tsan

test-native: deps
	cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=Debug -DQUENLITH_SANITIZE=ON
	cmake --build $(NATIVE) -j $(JOBS)
	ctest --test-dir $(NATIVE) --output-on-failure -j $(JOBS)

win32: deps
	cmake -S . -B $(WIN32) -DCMAKE_BUILD_TYPE=Release \
	      -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-mingw.cmake
	cmake --build $(WIN32) -j $(JOBS)

test-win32: win32
	ctest --test-dir $(WIN32) --output-on-failure -j $(JOBS)

# libFuzzer targets (clang, ASan + UBSan) of tests/fuzz, each run on its own.
fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	      -DQUENLITH_FUZZ=ON -DQUENLITH_TESTS=OFF -DQUENLITH_TOOLS=OFF
	cmake --build $(FUZZ) -j $(JOBS)

fuzz: fuzz-build
	./scripts/run-fuzz.sh $(FUZZ) $(FUZZ_SECONDS)

test-fuzz: fuzz-build
	./scripts/run-fuzz.sh $(FUZZ) $(FUZZ_TEST_SECONDS)

# The race test (tests/threads) built with ThreadSanitizer.
tsan: deps
	CC=clang CXX=clang++ cmake -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	      -DQUENLITH_TSAN=ON -DQUENLITH_TOOLS=OFF
	cmake --build $(TSAN) -j $(JOBS) --target test_threads
	@# clang 14's ThreadSanitizer cannot map its shadow memory beside the large
	@# address randomisation of newer kernels: run without it where allowed.
	norandom=$$(setarch $$(uname -m) -R true 2>/dev/null && echo "setarch $$(uname -m) -R"); \
	QUENLITH_TEST_TMP=$(CURDIR)/$(TSAN)/test-tmp QUENLITH_COMMON_APPDATA=$(CURDIR)/$(TSAN)/test-appdata \
	  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" $$norandom $(TSAN)/bin/test_threads

test-tsan: tsan

bench: deps
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DQUENLITH_TESTS=OFF -DQUENLITH_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	./scripts/run-bench.sh build/bench

# Formant and level quality beside Rubber Band and SoundTouch: writes
# bench/RESULTS-quality.md and docs/formants.png (bench/quality/).
bench-quality:
	@./scripts/install-deps.sh --quality
	cmake -S . -B build/quality -DCMAKE_BUILD_TYPE=Release -DQUENLITH_TESTS=OFF -DQUENLITH_PLUGINS=OFF
	cmake --build build/quality -j $(JOBS) --target quenlith_file
	/usr/bin/python3 bench/quality/run_quality.py build/quality/bin/quenlith_file build/quality/work \
	    bench/RESULTS-quality.md docs/formants.png

# The command-line host and its module into bin/ and lib/, its manual page and
# bash completion under share/, the public headers into include/quenlith, the
# LV2 bundle into lib/lv2/quenlith.lv2, the LADSPA object into lib/ladspa
# (PREFIX, DESTDIR).
install: release
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE) --prefix "$(PREFIX)"

uninstall:
	rm -f "$(DESTDIR)$(PREFIX)/bin/quenlith" "$(DESTDIR)$(PREFIX)/lib/libquenlith.so" \
	      "$(DESTDIR)$(PREFIX)/lib/ladspa/quenlith_ladspa.so" "$(DESTDIR)$(PREFIX)/share/man/man1/quenlith.1" \
	      "$(DESTDIR)$(PREFIX)/share/bash-completion/completions/quenlith"
	rm -rf "$(DESTDIR)$(PREFIX)/lib/lv2/quenlith.lv2" "$(DESTDIR)$(PREFIX)/include/quenlith"

# A PNG of the settings dialog inside a host window (Wine on Xvfb).
screenshot: win32
	./scripts/screenshot.sh $(WIN32) docs/screenshot.png

# A PNG of the demo voice's spectrogram, unprocessed and through the effect (sox).
spectrogram: release
	./scripts/spectrogram.sh $(RELEASE) docs/spectrogram.png

clean:
	rm -rf build
