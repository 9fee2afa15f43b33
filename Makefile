# make       installs what is missing, configures and builds build/vorn
# make demo  builds build/vorn and serves the console with sample data on http://127.0.0.1:7474
# make install  builds, then installs vorn into $(PREFIX)/bin (PREFIX defaults to /usr/local)
# make test  checks the include rule and formatting, builds everything, installs the npm test peers
#            (scripts/install-test-peers.sh, reused across runs), runs every test through ctest
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: all deps configure build install demo test bench clean format

all: build

deps:
	@./scripts/install-deps.sh

$(BUILD_DIR)/build.ninja: | deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target vorn

install: build
	@cmake --install $(BUILD_DIR) --prefix "$(PREFIX)" --strip

demo: build
	@$(BUILD_DIR)/vorn console serve --demo --addr 127.0.0.1:7474

test: configure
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
