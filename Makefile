# make demo: set up, build and run the tour through the console host.
# make test: set up, build and run every test.
BUILD ?= build
NATIVE ?= $(BUILD)-native
JOBS ?= $(shell nproc)

.PHONY: setup build native demo test bench soak screenshots fuzz clean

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

test: build native
	@cd $(NATIVE) && ctest --output-on-failure
	@./scripts/with-wine.sh $(BUILD) sh -c 'cd $(BUILD) && ctest --output-on-failure -j 2'

bench: build
	@./scripts/with-wine.sh $(BUILD) ./scripts/bench.sh $(BUILD)

# make soak: every source at once for SOAK_SECONDS (300); `make test` runs the same for 10 s.
SOAK_SECONDS ?= 300
soak: build
	@./scripts/with-wine.sh $(BUILD) sh -c 'cd $(BUILD) && V8UZI_SOAK_SECONDS=$(SOAK_SECONDS) ../scripts/wine-run.sh ./Soak_test.exe'

fuzz: setup
	@./scripts/fuzz.sh $(FUZZ_SECONDS)

screenshots: build
	@./scripts/screenshots.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(NATIVE)
