"""Calls every engine binding with malformed arguments; run as a script in its own process.

Each binding's arguments are drawn from small pools chosen by the parameter's
declared type (empty, mismatched and inconsistent arrays, negative counts,
NaN and infinite numbers), plus the calls listed in `KNOWN`. Every call must
return or raise a Python exception; a crash ends the process with a signal,
and the last line printed names the call that caused it.

Usage: python engine_fuzz.py [calls per binding]
"""
import inspect
import re
import sys

import numpy as np

from quelm_free import _engine

# Calls that once crashed the interpreter: each must raise ValueError.
KNOWN = [
    ("error_table", ([[3.0, 2.0, 1.0]], [np.zeros((3, 2))], [])),
    ("error_table", ([[]], [np.zeros((0, 0))], [1.0, 0.5])),
    ("error_table", ([[3.0, 2.0, 1.0]], [np.zeros((3, 2))], [0.5])),
    ("error_table", ([[1.0, 0.5]], [np.zeros((2, 1))], [1.0, 0.0])),
    ("column_order_statistics", (np.ones((3, 2)), [5])),
    ("column_order_statistics", (np.ones((3, 2)), [-1])),
    ("find_best_split", (np.arange(8.0).reshape(8, 1), np.ones(8),
                         np.zeros((1, 8), dtype=np.int64) + 9,
                         np.zeros(1), [], 1, 0.0, 1.0, 0.95, False, 0, None, [True])),
    ("predict_flat_tree", (np.array([[1, 0, 0, -1, -1, 3]]), np.zeros(1), np.zeros((0, 4)),
                           np.zeros((0, 7)), np.zeros(0), np.zeros(0), np.zeros(0), np.zeros(0),
                           np.ones((2, 2)), np.zeros(2), np.zeros(0), True, 1.0, True, True,
                           np.zeros((0, 3)), False)),
    ("lasso_path", (np.ones((3, 2), order="F"), np.ones(4), [1.0], True)),
    ("relaxed_fold_errors", (np.ones((3, 2), order="F"), np.ones(3), np.ones((2, 3), order="F"),
                             np.ones(2), [1.0, 0.5], False)),
]


def _float_arrays(rng):
    shapes = [(0,), (0, 0), (3,), (1, 1), (3, 2), (2, 3), (4, 1), (5, 3), (0, 2)]
    shape = shapes[rng.integers(len(shapes))]
    values = rng.normal(size=shape)
    if values.size and rng.random() < 0.3:
        values.flat[rng.integers(values.size)] = rng.choice([np.nan, np.inf, -0.0, 1e308])
    return np.asfortranarray(values) if rng.random() < 0.5 else values


def _int_arrays(rng):
    shapes = [(0,), (3,), (1, 4), (2, 3), (3, 2), (1, 0)]
    shape = shapes[rng.integers(len(shapes))]
    return rng.choice([-2, -1, 0, 1, 2, 3, 7], size=shape).astype(np.int64)


def _ints(rng):
    return int(rng.choice([-1, 0, 1, 2, 3, 5, 100]))


def _floats(rng):
    return float(rng.choice([0.0, 0.5, -1.0, 3.0, np.nan, np.inf, -np.inf]))


def _float_list(rng):
    return [_floats(rng) for _ in range(rng.integers(0, 4))]


def _draw(annotation, rng):
    """A value for a parameter of the given pybind11 type text."""
    optional = annotation.endswith("| None")
    if optional and rng.random() < 0.4:
        return None
    if annotation.startswith("collections.abc.Sequence[collections.abc.Sequence"):
        return [_float_list(rng) for _ in range(rng.integers(0, 3))]
    if annotation.startswith("collections.abc.Sequence[typing.Annotated"):
        make = _int_arrays if "int64" in annotation else _float_arrays
        return [make(rng) for _ in range(rng.integers(0, 3))]
    if annotation.startswith("collections.abc.Sequence"):
        if "SupportsInt" in annotation:
            return [_ints(rng) for _ in range(rng.integers(0, 4))]
        if "bool" in annotation:
            return [bool(rng.integers(2)) for _ in range(rng.integers(0, 4))]
        return _float_list(rng)
    if "numpy.int64" in annotation:
        return _int_arrays(rng)
    if "numpy.float64" in annotation:
        return _float_arrays(rng)
    if annotation == "typing.SupportsInt":
        return _ints(rng)
    if annotation == "typing.SupportsFloat":
        return _floats(rng)
    if annotation == "bool":
        return bool(rng.integers(2))
    return [None, 2, 0.5][rng.integers(3)]


def _split_parameters(text):
    """Parameter annotations of a signature text, split at top-level commas."""
    parts, depth, current = [], 0, ""
    for ch in text:
        if ch in "[(":
            depth += 1
        elif ch in "])":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append(current)
            current = ""
        else:
            current += ch
    if current.strip():
        parts.append(current)
    annotations = []
    for part in parts:
        _name, _, rest = part.partition(":")
        annotations.append(re.sub(r"\s*=\s*[^=]+$", "", rest.strip()))
    return annotations


def bindings():
    """(name, parameter annotations) of every public function of the engine."""
    out = []
    for name, fn in sorted(vars(_engine).items()):
        if name.startswith("_") or not callable(fn) or inspect.isclass(fn):
            continue
        signature = fn.__doc__.splitlines()[0]
        inner = signature[signature.index("(") + 1: signature.rindex(") ->")]
        out.append((name, _split_parameters(inner) if inner else []))
    return out


def _call(name, args):
    print(f"{name}{tuple(np.shape(a) if isinstance(a, np.ndarray) else a for a in args)}",
          flush=True)
    try:
        getattr(_engine, name)(*args)
    except Exception:  # any Python exception is a pass; only a crash fails
        pass


def main(calls):
    for name, args in KNOWN:
        print(f"known {name}", flush=True)
        try:
            getattr(_engine, name)(*args)
        except ValueError:
            continue
        print(f"FAILED: {name} did not raise ValueError", flush=True)
        sys.exit(3)
    rng = np.random.default_rng(2024)
    for name, annotations in bindings():
        for _ in range(calls):
            _call(name, [_draw(a, rng) for a in annotations])
    print("done", flush=True)


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 300)
