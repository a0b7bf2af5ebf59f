# Everything runs inside .venv, which the targets create and fill on first use.
PYTHON ?= python3
VENV := .venv
PY := $(VENV)/bin/python
CARTRIDGE ?=

.PHONY: run test install venv bench format demo golden

venv: $(VENV)/.ready
$(VENV)/.ready: pyproject.toml
	$(PYTHON) -m venv $(VENV)
	$(PY) -m pip install --quiet --upgrade pip
	$(PY) -m pip install --quiet "scikit-build-core>=0.10" "pybind11>=2.12" "numpy>=1.23" "pytest>=7" "pygame>=2.1" cmake ninja
	touch $@

# Builds the extension incrementally (build/ keeps the CMake tree) and installs it into .venv.
install: venv
	$(PY) -m pip install --quiet --no-build-isolation ".[test]"

# The main job: ten seconds of a cartridge (the demo by default), headless, with its picture,
# animation and sound written to out/, and the frames per second reached.
run: install
	mkdir -p out
	$(VENV)/bin/lumetra run $(CARTRIDGE) --frames 600 --png out/demo.png --gif out/demo.gif --wav out/demo.wav

# Frames per second on the workload cartridges (see bench/benchmark.py for options).
bench: install
	$(PY) bench/benchmark.py --callgrind

test: install
	$(PY) -m pytest -q

format:
	$(PY) -m pip install --quiet clang-format
	$(VENV)/bin/clang-format -i $$(git ls-files 'src/*.cpp' 'src/*.h')

# The demo cartridge (needs ca65/ld65 from Debian's cc65); the built image is committed.
DEMO_BUILD := build/demo
demo: python/lumetra_cli/demo.nes
python/lumetra_cli/demo.nes: demo/demo.s demo/graphics.txt demo/nrom.cfg tools/chr_from_text.py
	mkdir -p $(DEMO_BUILD)
	$(PYTHON) tools/chr_from_text.py demo/graphics.txt $(DEMO_BUILD)/graphics.chr $(DEMO_BUILD)/graphics.inc
	ca65 -I $(DEMO_BUILD) --bin-include-dir $(DEMO_BUILD) -o $(DEMO_BUILD)/demo.o demo/demo.s
	ld65 -C demo/nrom.cfg -o $@ $(DEMO_BUILD)/demo.o

# The workout cartridge of the golden runs (tests/test_golden_runs.py); the built image is committed.
golden: tests/golden/workout.nes
tests/golden/workout.nes: tests/golden/workout.s tests/golden/workout.cfg
	mkdir -p build/golden
	ca65 -o build/golden/workout.o tests/golden/workout.s
	ld65 -C tests/golden/workout.cfg -o $@ build/golden/workout.o
