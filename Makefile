# Everything runs inside .venv, which the targets create and fill on first use.
PYTHON ?= python3
VENV := .venv
PY := $(VENV)/bin/python
CARTRIDGE ?=

.PHONY: run test install venv bench format

venv: $(VENV)/.ready
$(VENV)/.ready: pyproject.toml
	$(PYTHON) -m venv $(VENV)
	$(PY) -m pip install --quiet --upgrade pip
	$(PY) -m pip install --quiet "scikit-build-core>=0.10" "pybind11>=2.12" "numpy>=1.23" "pytest>=7" cmake ninja
	touch $@

# Builds the extension incrementally (build/ keeps the CMake tree) and installs it into .venv.
install: venv
	$(PY) -m pip install --quiet --no-build-isolation ".[test]"

# The main job: run a cartridge (or the built-in empty one) and print frames per second.
run: install
	$(PY) tools/fps.py $(CARTRIDGE)

test: install
	$(PY) -m pytest -q

format:
	$(PY) -m pip install --quiet clang-format
	$(VENV)/bin/clang-format -i $$(git ls-files 'src/*.cpp' 'src/*.h')
