# Two entry points: `make demo` and `make test`. Both set up everything a fresh
# Debian machine needs (system packages, a Python 3.12 virtual environment with
# the pinned dependencies, the C++ engine) and are quick when nothing changed.

VENV   := .venv
PY     := $(VENV)/bin/python
BUILD  := build
STAMP  := $(VENV)/.installed

.PHONY: all setup sysdeps engine test demo bench clean

all: test

sysdeps:
	@missing=""; \
	[ -f /usr/include/eigen3/Eigen/Core ] || missing="$$missing libeigen3-dev"; \
	command -v dot >/dev/null 2>&1 || missing="$$missing graphviz"; \
	command -v g++ >/dev/null 2>&1 || missing="$$missing g++"; \
	if [ -n "$$missing" ]; then \
	  SUDO=""; [ "$$(id -u)" = 0 ] || SUDO=sudo; \
	  echo "Installing Debian packages:$$missing"; \
	  $$SUDO apt-get update -q && $$SUDO apt-get install -y -q $$missing; \
	fi

$(STAMP): requirements.txt
	@PYBIN=$$(ls -d $$(pyenv root 2>/dev/null)/versions/3.12*/bin/python3.12 2>/dev/null | tail -1); \
	[ -n "$$PYBIN" ] || PYBIN=$$(command -v python3.12 2>/dev/null); \
	if [ -z "$$PYBIN" ] || ! $$PYBIN -c 'import sys' >/dev/null 2>&1; then \
	  PYBIN=python3; echo "Notice: Python 3.12 not found, using $$($$PYBIN --version)"; fi; \
	[ -x $(PY) ] || $$PYBIN -m venv $(VENV)
	$(PY) -m pip install -q --upgrade pip
	$(PY) -m pip install -q -r requirements.txt
	touch $(STAMP)

setup: sysdeps $(STAMP)

engine: setup
	@[ -f $(BUILD)/build.ninja ] || $(VENV)/bin/cmake -S . -B $(BUILD) -G Ninja \
	  -DPython_EXECUTABLE=$(abspath $(PY)) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) >/dev/null
	$(VENV)/bin/cmake --build $(BUILD)

test: engine
	PYTHONPATH=src $(PY) -m pytest tests

demo: engine
	PYTHONPATH=src MPLBACKEND=Agg $(PY) examples/quickstart.py

bench: engine
	@for f in benchmarks/*.py; do echo "== $$f"; PYTHONPATH=src $(PY) $$f || exit 1; done

clean:
	rm -rf $(BUILD) src/quelm_free/_engine*.so
