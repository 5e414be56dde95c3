# Two commands do everything on a fresh Debian 12 machine (as root):
#   make run    install packages, build, start the client
#   make test   install packages, build, run every test
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test fuzz bench soak test-asan test-tsan clean

all: build

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/bin/ostrel-dediza

# Each fuzz target runs TEST_FUZZ_SECONDS inside make test (a smoke run of
# its corpus and a little more); make fuzz runs them for their full time.
TEST_FUZZ_SECONDS ?= 5
test: build
	cd $(BUILD_DIR) && OSTREL_FUZZ_SECONDS_CAP=$(TEST_FUZZ_SECONDS) ctest --output-on-failure -j $(JOBS) -LE tsan-companion -O Testing/Temporary/LastTestOutput.log || { bash $(CURDIR)/scripts/test-failures.sh .; exit 1; }

fuzz: build
	cd $(BUILD_DIR) && env -u OSTREL_FUZZ_SECONDS_CAP ctest -R '^fuzz_' --output-on-failure -j $(JOBS)

bench: build
	bash scripts/run-benchmarks.sh $(BUILD_DIR)

# The real program against the loopback stand-in server for HOURS hours.
HOURS ?= 1
soak: build
	$(BUILD_DIR)/bin/ostrel_soak --hours=$(HOURS)

# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer,
# in its own build folder.
ASAN_BUILD_DIR ?= build-asan
test-asan: deps
	cmake -S . -B $(ASAN_BUILD_DIR) -G Ninja -DOSTREL_SANITIZE=address,undefined $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)
	cd $(ASAN_BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The thread-sanitizer runs too long for make test, in the same build folder:
# every row of the export, recordings and player integrity programs, their
# subsystems' sources built again with the sanitizer; any report fails them.
test-tsan: build
	cmake --build $(BUILD_DIR) -j $(JOBS) --target ostrel_tsan_companion
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) -L tsan-companion

clean:
	rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR)
