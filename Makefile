# Convenience targets; the README's two commands are `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
# Warnings stay warnings: other compilers and versions warn where ours does not, and that must
# not break a user's build. CI (.ci/run) sets WERROR=ON, so a warning fails it.
WERROR ?= OFF
BUILD_TYPE ?= RelWithDebInfo

.PHONY: deps configure build demo test check asan install package clean

deps:
	@bash scripts/bootstrap

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DREELMARK_WERROR=$(WERROR) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Builds the tool only, not the tests.
demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target reelmark
	@bash scripts/demo $(BUILD)/reelmark

# The whole suite: about 10 minutes on 2 cores, the build included.
test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The unit tests only (ctest label "unit"): under a minute once built, for the edit-compile-test
# loop. The installation, package, parallel and multi-host tests and the fuzz corpora are left out.
check: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L unit

# The tool and reelmark-parallel, stripped, their manual pages and the bash completion under
# PREFIX (default /usr/local). Builds only what it installs, not the tests.
PREFIX ?= /usr/local
install: configure
	@cmake --build $(BUILD) -j $(JOBS) --target reelmark reelmark-serve reelmark_doc
	@cmake --install $(BUILD) --prefix $(PREFIX) --strip

# A Debian package of the same files, in $(BUILD).
package: build
	@cd $(BUILD) && cpack -G DEB

asan: deps
	@cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DREELMARK_SANITIZE=ON -DREELMARK_WERROR=$(WERROR) >/dev/null
	@cmake --build $(BUILD)-asan -j $(JOBS)
	@cd $(BUILD)-asan && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(BUILD)-asan
