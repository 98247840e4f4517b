# make demo: set up, build and run the tour through the console host.
# make test: set up, build and run every test, then count the skipped ones.
BUILD ?= build
NATIVE ?= $(BUILD)-native
JOBS ?= $(shell nproc)

.PHONY: setup build native demo test bench screenshots fuzz clean

setup:
	@./scripts/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -DCMAKE_TOOLCHAIN_FILE=scripts/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

native: setup
	@cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build $(NATIVE) -j $(JOBS)

demo: build
	@./scripts/with-wine.sh $(BUILD) ./scripts/wine-run.sh $(BUILD)/v8host.exe host/tour.v8s

# Tests that cannot run here are skipped; the count comes last, and under CI=true a skip fails the run.
test: build native
	@cd $(NATIVE) && ctest --output-on-failure --output-junit $(abspath $(NATIVE))/ctest.xml
	@./scripts/with-wine.sh $(BUILD) sh -c 'cd $(BUILD) && ctest --output-on-failure -j 2 --output-junit $(abspath $(BUILD))/ctest.xml'
	@./scripts/test-skips.py $(NATIVE)/ctest.xml $(BUILD)/ctest.xml

bench: build
	@./scripts/with-wine.sh $(BUILD) ./scripts/bench.sh $(BUILD)

fuzz: setup
	@./scripts/fuzz.sh $(FUZZ_SECONDS)

screenshots: build
	@./scripts/screenshots.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(NATIVE)
