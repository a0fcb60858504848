# Quick start: `make run` and `make test` on a fresh Debian machine.
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)
NATIVE  = build/native
RELEASE = build/release
WIN32   = build/win32
PREFIX ?= /usr/local

.PHONY: all deps run test test-native test-win32 release win32 bench screenshot install uninstall clean

all: release

deps:
	@./scripts/install-deps.sh

release: deps
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DQUENLITH_TESTS=OFF
	cmake --build $(RELEASE) -j $(JOBS)

run: release
	./scripts/run-main.sh $(RELEASE)

test: test-native test-win32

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

bench: deps
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DQUENLITH_TESTS=OFF -DQUENLITH_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	./scripts/run-bench.sh build/bench

# The command-line host and its module into bin/ and lib/, the LV2 bundle into
# lib/lv2/quenlith.lv2, the LADSPA object into lib/ladspa (PREFIX, DESTDIR).
install: release
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE) --prefix "$(PREFIX)"

uninstall:
	rm -f "$(DESTDIR)$(PREFIX)/bin/quenlith" "$(DESTDIR)$(PREFIX)/lib/libquenlith.so" \
	      "$(DESTDIR)$(PREFIX)/lib/ladspa/quenlith_ladspa.so"
	rm -rf "$(DESTDIR)$(PREFIX)/lib/lv2/quenlith.lv2"

# A PNG of the settings dialog inside a host window (Wine on Xvfb).
screenshot: win32
	./scripts/screenshot.sh $(WIN32) docs/screenshot.png

clean:
	rm -rf build
