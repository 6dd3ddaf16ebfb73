# Front door for the CMake build: `make demo`, `make test`, `make bench`,
# `make install`, `make package`.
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
FUZZ_TARGETS = datagram_checks parse_decimal program_name

.PHONY: all build test demo bench install package format format-check fuzz \
	sanitize-test thread-test portable-test clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DLUMO_WERROR=$(WERROR) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Without GoogleTest the build has no tests; say what to install instead of
# running none (a build configured before it was installed looks again).
test: build
	@grep -q '^LUMO_TESTS:INTERNAL=ON' $(BUILD)/CMakeCache.txt || \
	  { cmake $(BUILD) >/dev/null && cmake --build $(BUILD) -j $(JOBS); }
	@grep -q '^LUMO_TESTS:INTERNAL=ON' $(BUILD)/CMakeCache.txt || \
	  { echo "make test: GoogleTest is missing: install libgtest-dev (apt-get install libgtest-dev)" >&2; exit 1; }
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)

demo: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target lumorx lumotx
	bash tools/demo.sh $(BUILD)

bench: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target lumo_bench lumorx lumotx
	$(BUILD)/lumo_bench $(BUILD)/lumorx $(BUILD)/lumotx

install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# lumo_<version>_<arch>.deb in $(BUILD).
package: build
	cd $(BUILD) && cpack -G DEB

format:
	@clang-format -i $(SOURCES)

format-check:
	@clang-format --dry-run --Werror $(SOURCES)

# Every fuzz target for FUZZ_SECONDS, built with clang, libFuzzer and the
# address and undefined-behaviour sanitizers; fails on any crash, sanitizer
# report or mismatch with its model.
fuzz:
	cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DLUMO_FUZZ=ON -DBUILD_TESTING=OFF \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMO_WERROR=$(WERROR) >/dev/null
	cmake --build build-fuzz -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	bash tools/fuzz.sh build-fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# The tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize-test:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DLUMO_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug"

# The client's tests under ThreadSanitizer, its senders starting on batches.
thread-test:
	$(MAKE) build BUILD=build-tsan CMAKE_FLAGS="-DLUMO_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug -DLUMO_FIRST_SEND_PATH=batches"
	ctest --test-dir build-tsan --output-on-failure --no-tests=error -j $(JOBS) -R '^(Client|Sender)'

# The tests again as on systems without batch paths: one datagram per read
# and per send.
portable-test:
	$(MAKE) test BUILD=build-portable CMAKE_FLAGS="-DLUMO_ONE_DATAGRAM_READS=ON -DLUMO_FIRST_SEND_PATH=single"

clean:
	rm -rf build build-asan build-tsan build-portable build-fuzz
