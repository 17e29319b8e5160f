# Short commands for people; CMake presets do the work.
PRESET ?= default
BUILD_DIR = $(if $(filter asan tsan i386,$(PRESET)),build-$(PRESET),build)
PREFIX ?= /usr/local
PROGRAM = $(BUILD_DIR)/Vemra64
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build demo run test test-loaded test-asan test-tsan test32 bench install deb clean fuzz format format-check torture soak bench-peer

all: build

deps:
	@scripts/install-deps $(if $(filter i386,$(PRESET)),--i386)

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

# The slideshow, full screen, with its own settings under build/ so the user's
# own settings are never touched.
demo: build
	@scripts/demo $(BUILD_DIR)

# The program as a user starts it: the settings dialog, with the user's settings.
run: build
	@$(PROGRAM) $(ARGS)

test: build
	@ctest --preset $(PRESET) -j $(JOBS)

# The same tests while two CPU hogs a core run beside them: a test waits for
# a state, never for a time, so a loaded machine only makes it slower.
test-loaded: build
	@scripts/under-load ctest --preset $(PRESET) -j $(JOBS)

test-asan:
	@$(MAKE) --no-print-directory test PRESET=asan

# The show's tests (engine, decoding thread, render tool) under ThreadSanitizer.
test-tsan:
	@$(MAKE) --no-print-directory test PRESET=tsan

# Vemra32, the 32-bit build of the same source, in build-i386/, and its tests
# under qemu-i386: all but those that need an X server or install the package.
test32:
	@$(MAKE) --no-print-directory test PRESET=i386

bench: build
	@cmake --build --preset $(PRESET) --target benchmarks -j $(JOBS)
	@scripts/bench $(BUILD_DIR)

# The show beside feh on the same photos at 1080p and 4K: CPU seconds, peak
# and final resident size, and the ratios (not a test).
bench-peer: build
	@scripts/bench-peer $(BUILD_DIR)

install: build
	@cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# A Debian package of the program, its menu entry, icon, manual page and
# XScreenSaver description, in build/.
deb: build
	@cd $(BUILD_DIR) && cpack -G DEB

clean:
	@rm -rf build build-asan build-tsan build-i386

# The program killed at random moments while it writes, 1000 times for each
# kind of write (make test runs 20).
torture: build
	@VEMRA_KILL_TRIALS=$${VEMRA_KILL_TRIALS:-1000} QTEST_FUNCTION_TIMEOUT=7200000 ctest --preset $(PRESET) -R tst_kill_during_write --output-on-failure

# Each fuzz target for FUZZ_SECONDS (default 600) with clang, ASan and UBSan.
FUZZ_SECONDS ?= 600
fuzz:
	@scripts/fuzz $(FUZZ_SECONDS)

# The engine over 20,000 picture changes and under valgrind, then the program
# on a private X server for SOAK_SECONDS (default 3600), over good, large and
# hostile pictures; resident size against time and pictures shown.
soak: build
	@scripts/soak $(BUILD_DIR)

# The committed .clang-format over every C++ file the repository holds.
SOURCES = $(shell git ls-files '*.cpp' '*.h')
format: deps
	@clang-format -i $(SOURCES)

format-check: deps
	@clang-format --dry-run --Werror $(SOURCES)

