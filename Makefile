# make demo: set up, build the add-in and its console host, run the tour, write the package.
# make test: set up, build and run every test, then count the skipped ones.
# make bench [ONLY=udp]: every benchmark, or one part of them (see scripts/bench.sh).
BUILD ?= build
WIN64 ?= $(BUILD)/win64
LINUX64 ?= $(BUILD)/linux64
LINUX32 ?= $(BUILD)/linux32
# A Debian system with an older C library than the build machine's, where the Linux tests run once more.
OLDER_DEBIAN ?= $(BUILD)/debian11
OLDER_SUITE ?= bullseye
NATIVE ?= $(BUILD)-native
JOBS ?= $(shell nproc)

.PHONY: setup configure build native demo test bench soak screenshots fuzz clean package reference lint

setup:
	@./scripts/setup.sh

# The 32-bit build in $(BUILD), the 64-bit one in $(WIN64): the same sources and tests for both. The Linux
# x86_64 add-in with its host and tests in $(LINUX64), built with the system's compiler; the i386 one in
# $(LINUX32), with Debian's cross compiler, from the same sources.
configure: setup
	@cmake -S . -B $(BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DV8UZI_WIN64_DIR=$(abspath $(WIN64)) >/dev/null
	@cmake -S . -B $(WIN64) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake -S . -B $(LINUX64) -DV8UZI_LINUX_ADDIN=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake -S . -B $(LINUX32) -DV8UZI_LINUX_ADDIN=ON -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i686.cmake \
	  -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)
	@cmake --build $(WIN64) -j $(JOBS)
	@cmake --build $(LINUX64) -j $(JOBS)
	@cmake --build $(LINUX32) -j $(JOBS)

native: setup
	@cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build $(NATIVE) -j $(JOBS)

# Only the libraries and the console host that the tour runs, not the tests.
demo: configure
	@./scripts/demo.sh $(BUILD) $(JOBS) Windows:i386:$(BUILD) Windows:x86_64:$(WIN64) Linux:x86_64:$(LINUX64) \
	  Linux:i386:$(LINUX32)

# Tests that cannot run here are skipped; the count comes last (CTest's skips and those inside the test
# programs), and under CI=true a skip that scripts/test-skips.py does not expect fails the run.
# The Linux add-ins' tests run natively, without Wine, then again inside $(OLDER_DEBIAN) (made once by
# debootstrap), on its older C library.
test: build native
	@rm -rf $(NATIVE)/test-results $(LINUX64)/test-results $(LINUX32)/test-results $(BUILD)/test-results \
	  $(WIN64)/test-results
	@cd $(NATIVE) && ctest --output-on-failure --output-junit $(abspath $(NATIVE))/ctest.xml
	@cd $(LINUX64) && ctest --output-on-failure -j 4 --output-junit $(abspath $(LINUX64))/ctest.xml
	@cd $(LINUX32) && ctest --output-on-failure -j 4 --output-junit $(abspath $(LINUX32))/ctest.xml
	@./scripts/debian-root.sh $(OLDER_DEBIAN) $(OLDER_SUITE)
	@./scripts/older-c-library.sh $(OLDER_DEBIAN) $(LINUX64) $(LINUX32)
	@./scripts/with-wine.sh $(BUILD) sh -c 'cd $(BUILD) && ctest --output-on-failure -j 2 --output-junit $(abspath $(BUILD))/ctest.xml'
	@./scripts/with-wine.sh $(BUILD) sh -c 'cd $(WIN64) && ctest --output-on-failure -j 2 --output-junit $(abspath $(WIN64))/ctest.xml'
	@./scripts/test-skips.py $(NATIVE)/ctest.xml $(LINUX64)/ctest.xml $(LINUX32)/ctest.xml $(BUILD)/ctest.xml \
	  $(WIN64)/ctest.xml

# The 32-bit build's benchmarks, then the 64-bit build's file utilities (or the part named), then the
# Linux build's, natively.
bench: build
	@./scripts/with-wine.sh $(BUILD) ./scripts/bench.sh $(BUILD) $(ONLY)
	@./scripts/with-wine.sh $(BUILD) ./scripts/bench.sh $(WIN64) $(or $(ONLY),utilities)
	@./scripts/bench.sh $(LINUX64) $(ONLY)

# make soak: every source at once for SOAK_SECONDS (300), in the 32-bit build under Wine and in the Linux
# build natively; `make test` runs the same for 10 s.
SOAK_SECONDS ?= 300
soak: build
	@./scripts/with-wine.sh $(BUILD) sh -c 'cd $(BUILD) && V8UZI_SOAK_SECONDS=$(SOAK_SECONDS) ../scripts/wine-run.sh ./Soak_test.exe'
	@cd $(LINUX64) && V8UZI_SOAK_SECONDS=$(SOAK_SECONDS) ./Soak_test

# clang-tidy over the add-in's .cpp files changed since this branch left LINT_BASE; LINT_ALL=1: every one.
LINT_BASE ?= main

lint: build native
	@./scripts/lint.sh $(BUILD) $(NATIVE) $(LINT_BASE)

fuzz: setup
	@./scripts/fuzz.sh $(FUZZ_SECONDS)

screenshots: build
	@./scripts/screenshots.sh $(BUILD)

# The platform package, $(BUILD)/V8Uzi-<VERSION>.zip: one OS:ARCH:FILE per built library.
PACKAGE_COMPONENTS = Windows:i386:$(BUILD)/V8Uzi.dll Windows:x86_64:$(WIN64)/V8Uzi.dll \
  Linux:x86_64:$(LINUX64)/libV8Uzi.so Linux:i386:$(LINUX32)/libV8Uzi.so

package: build
	@python3 scripts/package.py $(BUILD) $(PACKAGE_COMPONENTS)

# docs/methods.md from the add-in's own table: one v8host per build, their tables must agree.
REFERENCE_HOSTS = $(BUILD)/v8host.exe $(WIN64)/v8host.exe $(LINUX64)/v8host $(LINUX32)/v8host

reference: build
	@./scripts/with-wine.sh $(BUILD) python3 scripts/methods-reference.py $(REFERENCE_HOSTS)

clean:
	rm -rf $(BUILD) $(NATIVE)
