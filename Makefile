# Front door for the CMake build: `make demo`, `make test`, `make bench`.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# CI turns warnings into errors.
WERROR ?= $(if $(CI),ON,OFF)
CMAKE_FLAGS ?=

.PHONY: all build test demo bench sanitize-test thread-test portable-test clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DLUMO_WERROR=$(WERROR) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)

demo: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target lumorx lumotx
	bash tools/demo.sh $(BUILD)

bench: build
	$(BUILD)/lumo_bench $(BUILD)/lumorx $(BUILD)/lumotx

# The tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize-test:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DLUMO_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug"

# The client's tests under ThreadSanitizer.
thread-test:
	$(MAKE) build BUILD=build-tsan CMAKE_FLAGS="-DLUMO_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug"
	ctest --test-dir build-tsan --output-on-failure --no-tests=error -j $(JOBS) -R '^Client'

# The tests again with the one-datagram reads of systems without batch reads.
portable-test:
	$(MAKE) test BUILD=build-portable CMAKE_FLAGS="-DLUMO_ONE_DATAGRAM_READS=ON"

clean:
	rm -rf build build-asan build-tsan build-portable
