# Dorv: `make run` builds and starts the program; `make test` builds and runs every test tier;
# `make install` (PREFIX=~/.local) installs it for this user.
BUILD      ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS       ?= $(shell nproc)
PAGE_DIR   := apps/win
PREFIX     ?= $(HOME)/.local
VERSION    := $(shell sed -n 's/^project.dorv VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

.PHONY: all bootstrap page native test test-native test-page run install clean

all: native

bootstrap:
	@scripts/bootstrap

# The page is built before the native program, which serves it and embeds it.
page: bootstrap
	@if [ -f $(PAGE_DIR)/package.json ]; then npm --prefix $(PAGE_DIR) run --silent build; fi

native: page
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: native
	@scripts/run-tests $(BUILD)

run: native
	@scripts/run-app $(BUILD)

# Optional: installs for this user (PREFIX=~/.local) in the versioned layout the updater uses.
install: native
	@scripts/install "$(abspath $(PREFIX))" "$(BUILD)" "$(VERSION)"

clean:
	rm -rf $(BUILD) $(PAGE_DIR)/dist
