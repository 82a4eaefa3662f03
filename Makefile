# Convenience targets; the README's two commands are `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
# Warnings are errors unless WERROR=OFF is given (CI keeps them on).
WERROR ?= ON

.PHONY: deps configure build demo test asan install package clean

deps:
	@bash scripts/bootstrap

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREELMARK_WERROR=$(WERROR) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Builds the tool only, not the tests.
demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target reelmark
	@bash scripts/demo $(BUILD)/reelmark

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The tool, its manual page and its bash completion under PREFIX (default /usr/local).
PREFIX ?= /usr/local
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package of the same files, in $(BUILD).
package: build
	@cd $(BUILD) && cpack -G DEB

asan: deps
	@cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DREELMARK_SANITIZE=ON -DREELMARK_WERROR=$(WERROR) >/dev/null
	@cmake --build $(BUILD)-asan -j $(JOBS)
	@cd $(BUILD)-asan && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(BUILD)-asan
