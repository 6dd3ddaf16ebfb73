# Front door for the CMake build: `make demo`, `make test`, `make bench`,
# `make install`, `make package`, `make windows`.
MAKEFLAGS += --no-print-directory
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# CI turns warnings into errors.
WERROR ?= $(if $(CI),ON,OFF)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=
SOURCES = $(shell git ls-files --cached --others --exclude-standard '*.cc' '*.h' 2>/dev/null)

FUZZ_SECONDS ?= 60
FUZZ_TARGETS = datagram_checks delay_result parse_decimal program_name result_message times_message

.PHONY: all build test demo bench install package format format-check tidy fuzz \
	sanitize-test thread-test portable-test windows windows-test clean

all: build

# The system packages of the given steps (packages.txt), then a configured
# build tree. A configure that fails leaves no cache behind, so the next try
# looks for everything again.
# Another tree and flags in the second and third arguments.
define configure
	@bash tools/setup.sh $(1)
	@[ -f "$(or $(2),$(BUILD))/Makefile" ] || [ -f "$(or $(2),$(BUILD))/build.ninja" ] || \
	  cmake -S . -B "$(or $(2),$(BUILD))" -DLUMO_WERROR=$(WERROR) $(or $(3),$(CMAKE_FLAGS)) || \
	  { rm -f "$(or $(2),$(BUILD))/CMakeCache.txt"; exit 1; }
endef

build:
	$(call configure,build)
	cmake --build "$(BUILD)" -j $(JOBS)

# Without GoogleTest the build has no tests; say what to install instead of
# running none (a build configured before it was installed looks again).
# Every skipped test is named with its reason at the end. TESTS_LEFT_OUT: a
# pattern of tests that a variant of the build leaves to the plain one.
test:
	$(call configure,build test)
	@grep -q '^LUMO_TESTS:INTERNAL=ON' "$(BUILD)/CMakeCache.txt" || cmake "$(BUILD)" >/dev/null
	@grep -q '^LUMO_TESTS:INTERNAL=ON' "$(BUILD)/CMakeCache.txt" || \
	  { echo "make test: GoogleTest is missing: install libgtest-dev (apt-get install libgtest-dev)" >&2; exit 1; }
	cmake --build "$(BUILD)" -j $(JOBS)
	@status=0; ctest --test-dir "$(BUILD)" --output-on-failure --no-tests=error -j $(JOBS) \
	  $(if $(TESTS_LEFT_OUT),-E '$(TESTS_LEFT_OUT)') || status=$$?; \
	  bash tools/skipped_tests.sh "$(BUILD)"; exit $$status

demo:
	$(call configure,build)
	cmake --build "$(BUILD)" -j $(JOBS) --target lumorx lumotx
	bash tools/demo.sh "$(BUILD)"

bench:
	$(call configure,build)
	cmake --build "$(BUILD)" -j $(JOBS) --target lumo_bench lumorx lumotx bare_sender bare_receiver bare_readers
	"$(BUILD)/lumo_bench" "$(BUILD)/lumorx" "$(BUILD)/lumotx" "$(BUILD)/bare_sender" \
	  "$(BUILD)/bare_receiver"

install: build
	DESTDIR="$(DESTDIR)" cmake --install "$(BUILD)" --prefix "$(PREFIX)"

# lumo_<version>_<arch>.deb in $(BUILD).
package:
	$(call configure,build package)
	cmake --build "$(BUILD)" -j $(JOBS)
	cd "$(BUILD)" && cpack -G DEB

format:
	@clang-format -i $(SOURCES)

format-check:
	@clang-format --dry-run --Werror $(SOURCES)

# clang-tidy over every file of the build, as it is compiled; a finding
# fails it. In build-tidy, or in TIDY_BUILD (CI gives it the tree that
# `make test` then builds in, so that everything is compiled once).
TIDY_BUILD ?= build-tidy
tidy:
	@bash tools/setup.sh build test ci
	$(MAKE) build BUILD="$(TIDY_BUILD)" CMAKE_FLAGS="-DLUMO_CLANG_TIDY=ON"

# Every fuzz target for FUZZ_SECONDS, built with clang, libFuzzer and the
# address and undefined-behaviour sanitizers; fails on any crash, sanitizer
# report or mismatch with its model.
fuzz:
	@bash tools/setup.sh build ci
	cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DLUMO_FUZZ=ON -DBUILD_TESTING=OFF \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMO_WERROR=$(WERROR) >/dev/null
	cmake --build build-fuzz -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	bash tools/fuzz.sh build-fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# The tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize-test:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DLUMO_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug"

# The tests that start threads, under ThreadSanitizer: the client's, its
# senders starting on batches, and the server's reader groups, its loop
# beside a signal and the real lumorx stopped with several readers. Only
# what they run is built. The sender-queue test's minute of shaped paths
# adds no thread the client tests do not start.
THREAD_TESTS = ^(Client|Sender|Readers/ReaderGroup|GroupScript|LoopTest|StopSignals|LumorxStop|LumorxHosts)
thread-test:
	$(call configure,build test,build-tsan,-DLUMO_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug -DLUMO_FIRST_SEND_PATH=batches)
	cmake --build build-tsan -j $(JOBS) --target client_test server_test lumotx lumorx
	ctest --test-dir build-tsan --output-on-failure --no-tests=error -j $(JOBS) -R '$(THREAD_TESTS)' \
	  -E '^SenderQueueTest$$'

# The tests again as on systems without batch paths: one datagram per read
# and per send. The search across a shaped path measures the path, which
# the send path does not change; the sender-queue test stays.
portable-test:
	$(MAKE) test BUILD=build-portable CMAKE_FLAGS="-DLUMO_ONE_DATAGRAM_READS=ON -DLUMO_FIRST_SEND_PATH=single" \
	  TESTS_LEFT_OUT='^SweepPathTest'

# Windows: cross-built with mingw-w64 in build-windows, statically linked;
# the tests run there under wine, in a wine prefix of the build's own.
WINDOWS_BUILD ?= build-windows
WINE_PREFIX = $(abspath $(WINDOWS_BUILD))/wine-prefix
windows:
	@bash tools/setup.sh windows
	$(MAKE) build BUILD="$(WINDOWS_BUILD)" CMAKE_FLAGS="-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake"

# The unit tests under wine, then the Windows programs beside the native
# ones on loopback.
windows-test: windows build
	bash tools/windows_test.sh "$(WINDOWS_BUILD)" "$(WINE_PREFIX)" "$(BUILD)"

clean:
	rm -rf build build-asan build-tsan build-portable build-fuzz build-tidy build-windows
