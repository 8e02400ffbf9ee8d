PYTHON := /usr/bin/python3
BUILD := build
JOBS := $(shell nproc 2>/dev/null || echo 4)

.PHONY: deps build demo test clean

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DPython_EXECUTABLE=$(PYTHON)
	cmake --build $(BUILD) -j $(JOBS)

# The file client streams a recording to the local dictation service.
demo: build
	$(PYTHON) scripts/demo

# The whole suite under a virtual X display; pytest-timeout fails a hang fast.
test: build
	xvfb-run -a $(PYTHON) -m pytest -q -p no:cacheprovider

clean:
	rm -rf $(BUILD)
