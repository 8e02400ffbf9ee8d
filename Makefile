PYTHON := /usr/bin/python3
BUILD := build
JOBS := $(shell nproc 2>/dev/null || echo 4)

.PHONY: deps build test clean

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DPython_EXECUTABLE=$(PYTHON)
	cmake --build $(BUILD) -j $(JOBS)

# The whole suite under a virtual X display; pytest-timeout fails a hang fast.
test: build
	xvfb-run -a $(PYTHON) -m pytest -q -p no:cacheprovider

clean:
	rm -rf $(BUILD)
