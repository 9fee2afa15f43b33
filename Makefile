# make       installs what building needs if missing, configures and builds build/vorn
# make demo  builds build/vorn and serves the console with sample data on http://127.0.0.1:7474
# make install  builds, then installs vorn into $(PREFIX)/bin (PREFIX defaults to /usr/local)
# make test  installs what testing needs too if missing (on a fresh machine everything), configures
#            again so the build sees it, checks the include rule and formatting, builds everything,
#            installs the npm test peers (scripts/install-test-peers.sh, reused across runs) and
#            runs every test through ctest
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: all deps test-deps configure build install demo test bench clean format

all: build

deps:
	@./scripts/install-deps.sh build

test-deps:
	@./scripts/install-deps.sh test

$(BUILD_DIR)/build.ninja: | deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target vorn

install: build
	@cmake --install $(BUILD_DIR) --prefix "$(PREFIX)" --strip

demo: build
	@$(BUILD_DIR)/vorn console serve --demo --addr 127.0.0.1:7474

# Configured again after test-deps: a build folder that `make` configured
# before clang was installed then gains the fuzz targets.
test: test-deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null
	@./scripts/check-layering.py
	@./scripts/check-format.sh
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	@./scripts/install-test-peers.sh $(BUILD_DIR)
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format-16 -i

bench: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target benchmarks
	@for b in $(BUILD_DIR)/bench/*_bench; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf $(BUILD_DIR)
