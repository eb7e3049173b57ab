# Two entry points: `make demo` and `make test`. Both set up everything a fresh
# Debian machine needs (system packages, a Python 3.12 virtual environment with
# the pinned dependencies, the C++ engine) and are quick when nothing changed.

VENV   := .venv
PY     := $(VENV)/bin/python
BUILD  := build
STAMP  := $(VENV)/.installed

# Interpreter of the virtual environment: pyenv's Python 3.12 (the python3.12
# shim alone may refuse to run), else a working python3.12 on the path; empty
# when neither exists, and the system python3 (3.11 or newer) is used instead.
PYENV_DIR := $(or $(shell pyenv root 2>/dev/null),$(HOME)/.pyenv)
PY312     := $(wildcard $(PYENV_DIR)/versions/3.12*/bin/python3.12)
BASE_PY   := $(shell for c in $(PY312) python3.12; do \
               "$$c" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 12))' >/dev/null 2>&1 \
               && { command -v "$$c"; exit 0; }; done)

.PHONY: all setup sysdeps engine test test-latest lint sanitize demo bench bench-quick wheel-check clean

all: test

# Debian packages: Eigen and a compiler for the engine, Graphviz for the tree
# diagrams, and, when the system python3 stands in for 3.12, its venv module
# and headers. Installed only when missing (CI runs as root; sudo otherwise).
sysdeps:
	@missing=""; \
	[ -f /usr/include/eigen3/Eigen/Core ] || missing="$$missing libeigen3-dev"; \
	command -v dot >/dev/null 2>&1 || missing="$$missing graphviz"; \
	command -v g++ >/dev/null 2>&1 || missing="$$missing g++"; \
	if [ -z "$(BASE_PY)" ]; then \
	  command -v python3 >/dev/null 2>&1 || missing="$$missing python3"; \
	  python3 -c 'import ensurepip' >/dev/null 2>&1 || missing="$$missing python3-venv"; \
	  python3 -c 'import os, sys, sysconfig; sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' \
	    >/dev/null 2>&1 || missing="$$missing python3-dev"; \
	fi; \
	if [ -n "$$missing" ]; then \
	  SUDO=""; [ "$$(id -u)" = 0 ] || SUDO=sudo; \
	  echo "Installing Debian packages:$$missing"; \
	  $$SUDO apt-get update -q && \
	  $$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing; \
	fi

$(STAMP): requirements.txt | sysdeps
	@if [ ! -x $(PY) ]; then \
	  PYBIN="$(BASE_PY)"; \
	  if [ -z "$$PYBIN" ]; then \
	    PYBIN=python3; \
	    $$PYBIN -c 'import sys; sys.exit(sys.version_info < (3, 11))' || \
	      { echo "Python 3.12 (or 3.11 or newer as python3) is required; found $$($$PYBIN --version)"; exit 1; }; \
	    echo "Notice: Python 3.12 not found; using $$($$PYBIN --version) from python3."; \
	  fi; \
	  $$PYBIN -m venv $(VENV) || exit 1; \
	fi
	$(PY) -m pip install -q --upgrade pip
	$(PY) -m pip install -q -r requirements.txt
	touch $(STAMP)

# A path file in the environment's site-packages that names this checkout's
# src/, so that the environment's interpreter imports quelm_free (and the engine
# built into it) from any folder, a user's own scripts included. Written by
# every set-up, so it follows the checkout when it moves.
WRITE_PATH_FILE := -c 'import pathlib, sysconfig; \
  path_file = pathlib.Path(sysconfig.get_paths()["purelib"]) / "quelm_free_src.pth"; \
  path_file.write_text(str(pathlib.Path("src").resolve()) + "\n")'

setup: sysdeps $(STAMP)
	@$(PY) $(WRITE_PATH_FILE)

engine: setup
	@[ -f $(BUILD)/build.ninja ] || $(VENV)/bin/cmake -S . -B $(BUILD) -G Ninja \
	  -DPython_EXECUTABLE=$(abspath $(PY)) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) >/dev/null
	$(VENV)/bin/cmake --build $(BUILD)

test: engine
	PYTHONPATH=src $(PY) -m pytest tests

# The whole suite once more on the newest releases that the dependency ranges
# of pyproject.toml allow, in an environment of its own (.venv-latest, from the
# same interpreter as .venv, upgraded on every run; the pinned one is left as
# it is), against the engine built above: it links no NumPy, so it serves both.
VENV_LATEST := .venv-latest
PY_LATEST   := $(VENV_LATEST)/bin/python

test-latest: engine
	@[ -x $(PY_LATEST) ] || $(PY) -m venv $(VENV_LATEST)
	$(PY_LATEST) -m pip install -q --upgrade pip
	$(PY) -c 'import tomllib; print("\n".join(tomllib.load(open("pyproject.toml", "rb"))["project"]["dependencies"]))' \
	  > $(VENV_LATEST)/ranges.txt
	$(PY_LATEST) -m pip install -q --upgrade --upgrade-strategy eager -r $(VENV_LATEST)/ranges.txt pytest
	@$(PY_LATEST) $(WRITE_PATH_FILE)
	@$(PY_LATEST) -c 'import re, importlib.metadata as m; \
	  names = [re.match(r"[A-Za-z0-9_.-]+", line).group() for line in open("$(VENV_LATEST)/ranges.txt")]; \
	  print("newest releases:", " ".join(f"{n}=={m.version(n)}" for n in names + ["pytest"]))'
	PYTHONPATH=src $(PY_LATEST) -m pytest tests

# Style checks: ruff on the Python (settings in pyproject.toml) and
# clang-format on the engine's C++ (settings in .clang-format), with the two
# tools pinned in an environment of their own (.venv-lint, from the same
# interpreter as .venv). It needs neither the engine nor the pinned packages;
# the stamp names the two pins, so they are installed only when missing.
VENV_LINT     := .venv-lint
PY_LINT       := $(VENV_LINT)/bin/python
RUFF_PIN      := 0.17.7
CLANG_FMT_PIN := 19.1.7
LINT_STAMP    := $(VENV_LINT)/.installed-ruff-$(RUFF_PIN)-clang-format-$(CLANG_FMT_PIN)
CPP_DIRS      := $(wildcard cpp tests/cpp)

$(LINT_STAMP): | sysdeps
	@if [ ! -x $(PY_LINT) ]; then \
	  PYBIN="$(BASE_PY)"; [ -n "$$PYBIN" ] || PYBIN=python3; \
	  $$PYBIN -m venv $(VENV_LINT) || exit 1; \
	fi
	$(PY_LINT) -m pip install -q ruff==$(RUFF_PIN) clang-format==$(CLANG_FMT_PIN)
	rm -f $(VENV_LINT)/.installed-*
	touch $(LINT_STAMP)

lint: $(LINT_STAMP)
	$(VENV_LINT)/bin/ruff check src tests benchmarks examples
	find $(CPP_DIRS) -name '*.cpp' -o -name '*.hpp' | sort | \
	  xargs $(VENV_LINT)/bin/clang-format --dry-run --Werror

# The engine built with AddressSanitizer and UndefinedBehaviorSanitizer in its
# own folder (the normal build is untouched), and the engine-heavy tests run
# against it from a copy of the Python sources. Any report stops the run with
# an error; leaks are not checked (CPython's own would drown them). The
# sanitizer runtimes are preloaded because the interpreter itself is not
# instrumented; pytest captures Python's streams only, so that reports written
# to the process's standard error reach the console.
ASAN_BUILD := build-asan
ASAN_PKG   := $(ASAN_BUILD)/python
SANITIZE_TESTS := tests/tree tests/prediction tests/relaxed_lasso tests/leaf tests/common

sanitize: setup
	@[ -f $(ASAN_BUILD)/build.ninja ] || $(VENV)/bin/cmake -S . -B $(ASAN_BUILD) -G Ninja \
	  -DPython_EXECUTABLE=$(abspath $(PY)) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
	  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
	  -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" \
	  -DQUELM_MODULE_DIR=$(abspath $(ASAN_PKG))/quelm_free \
	  -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) >/dev/null
	@rm -rf $(ASAN_PKG) && mkdir -p $(ASAN_PKG) && cp -r src/quelm_free $(ASAN_PKG)/ && \
	  rm -f $(ASAN_PKG)/quelm_free/_engine*.so
	$(VENV)/bin/cmake --build $(ASAN_BUILD)
	@PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libstdc++.so.6)"; \
	LD_PRELOAD="$$PRELOAD" PYTHONPATH=$(ASAN_PKG) MPLBACKEND=Agg \
	ASAN_OPTIONS=detect_leaks=0:halt_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	$(PY) -m pytest -p no:cacheprovider --capture=sys $(SANITIZE_TESTS)

demo: engine
	PYTHONPATH=src MPLBACKEND=Agg $(PY) examples/quickstart.py

bench: engine
	@for f in benchmarks/*.py; do echo "== $$f"; \
	  args=""; [ "$$f" = benchmarks/peers.py ] && args="--large"; \
	  PYTHONPATH=src $(PY) $$f $$args || exit 1; done

# Every benchmark script once on tiny sizes: shows that each still runs (CI).
bench-quick: engine
	@for f in benchmarks/*.py; do echo "== $$f --quick"; \
	  PYTHONPATH=src MPLBACKEND=Agg $(PY) $$f --quick || exit 1; done

# The installed package, not the source tree: build the wheel, install it with
# the pins as constraints into a fresh environment, and run the quick start and
# a smoke check from a folder outside the checkout.
WHEEL_DIR := build-wheel

wheel-check: setup
	rm -rf $(WHEEL_DIR)
	mkdir -p $(WHEEL_DIR)/run
	PATH="$(abspath $(VENV))/bin:$$PATH" $(PY) -m pip wheel -q --no-deps --no-build-isolation \
	  -w $(WHEEL_DIR)/dist .
	$(PY) -m venv $(WHEEL_DIR)/venv
	$(WHEEL_DIR)/venv/bin/python -m pip install -q -c requirements.txt $(WHEEL_DIR)/dist/*.whl
	cd $(WHEEL_DIR)/run && MPLBACKEND=Agg ../venv/bin/python $(CURDIR)/examples/quickstart.py
	cd $(WHEEL_DIR)/run && MPLBACKEND=Agg ../venv/bin/python $(CURDIR)/.ci/wheel_smoke.py $(CURDIR)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(WHEEL_DIR) $(VENV_LATEST) $(VENV_LINT) src/quelm_free/_engine*.so
