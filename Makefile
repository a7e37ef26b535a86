# The two entry points: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test setup configure build install
PREFIX ?= /usr/local
run: build
	$(BUILD)/bin/kelvo resources/examples/left.txt resources/examples/right.txt

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

setup:
	./scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)
