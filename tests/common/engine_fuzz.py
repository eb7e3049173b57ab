"""Calls every engine binding with malformed arguments; run as a script in its own process.

Each binding is called with arguments drawn from small pools chosen by the
parameters' declared types (empty, mismatched and inconsistent arrays,
negative counts, NaN and infinite numbers), and with a well-formed call of it
in which one or two arguments are changed (replaced, one entry made odd, or
a shape cut or grown), plus the calls listed in `KNOWN`. Every call must
return or raise a Python exception; a crash ends the process with a signal,
and the last line printed names the call that caused it.

Usage: python engine_fuzz.py [calls per binding]
"""
import inspect
import re
import sys

import numpy as np

from quelm_free import _engine
from quelm_free.prediction.flat_tree import LEAF_DTYPE, NODE_DTYPE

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
    ("predict_flat_tree", (np.array([(1, 0, 0, -1, -1, 3, 0.0)], dtype=NODE_DTYPE),
                           np.zeros(0, dtype=LEAF_DTYPE), np.zeros(0), np.zeros(0), np.zeros(0),
                           np.zeros(0),
                           np.ones((2, 2)), np.zeros(2), np.zeros(0), True, 1.0, True, True,
                           np.zeros((0, 3)), False)),
    ("lasso_path", (np.ones((3, 2), order="F"), np.ones(4), [1.0], True)),
    ("relaxed_fold_errors", (np.ones((3, 2), order="F"), np.ones(3), np.ones((2, 3), order="F"),
                             np.ones(2), [1.0, 0.5], False)),
]


class _Draw:
    """Argument values of one call: most arrays take the call's row and column
    counts, so that calls get past the shape checks into the kernels; the
    others take shapes of their own."""

    def __init__(self, rng):
        self.rng = rng
        self.n = int(rng.choice([0, 1, 2, 3, 5, 8]))
        self.p = int(rng.choice([0, 1, 2, 3]))

    def shape(self, ndim):
        rng = self.rng
        if rng.random() < 0.7:
            if ndim == 1:
                return (self.n,) if rng.random() < 0.7 else (self.p,)
            return (self.n, self.p) if rng.random() < 0.8 else (self.p, self.n)
        shapes = [(0,), (0, 0), (3,), (1, 1), (3, 2), (2, 3), (4, 1), (5, 3), (0, 2)]
        return shapes[rng.integers(len(shapes))]

    def float_array(self, annotation=""):
        rng = self.rng
        ndim = 1 if '"[m, 1]"' in annotation else (2 if '"[m, n]"' in annotation else
                                                   int(rng.integers(1, 3)))
        values = rng.normal(size=self.shape(ndim))
        if values.size and rng.random() < 0.3:
            values.flat[rng.integers(values.size)] = rng.choice([np.nan, np.inf, -0.0, 1e308])
        fortran = "f_contiguous" in annotation or rng.random() < 0.5
        return np.asfortranarray(values) if fortran else values

    def int_array(self):
        rng = self.rng
        shape = self.shape(int(rng.integers(1, 3)))
        if rng.random() < 0.5 and len(shape) == 1:
            return rng.permutation(shape[0]).astype(np.int64)  # a valid order, often
        return rng.choice([-2, -1, 0, 1, 2, 3, 7], size=shape).astype(np.int64)

    def records(self, dtype):
        rng = self.rng
        out = np.zeros(int(rng.choice([0, 1, 3, self.n])), dtype=dtype)
        for name in dtype.names:
            out[name] = rng.choice([-2, -1, 0, 1, 2, 3, 7], size=out.size)
        return out

    def integer(self):
        return int(self.rng.choice([-1, 0, 1, 2, 3, 5, 100, self.n, self.p]))

    def number(self):
        return float(self.rng.choice([0.0, 0.5, -1.0, 3.0, np.nan, np.inf, -np.inf]))

    def numbers(self):
        rng = self.rng
        length = int(rng.choice([0, 1, 2, 3, self.n, self.p]))
        if rng.random() < 0.5:
            return sorted(abs(rng.normal(size=length)), reverse=bool(rng.integers(2)))
        return [self.number() for _ in range(length)]

    def value(self, annotation):
        """A value for a parameter of the given pybind11 type text."""
        rng = self.rng
        if annotation.endswith("| None") and rng.random() < 0.4:
            return None
        count = int(rng.integers(0, 3))
        if annotation.startswith("collections.abc.Sequence[collections.abc.Sequence"):
            return [self.numbers() for _ in range(count)]
        if annotation.startswith("collections.abc.Sequence[typing.Annotated"):
            if "int64" in annotation:
                return [self.int_array() for _ in range(count)]
            return [self.float_array() for _ in range(count)]
        if annotation.startswith("collections.abc.Sequence"):
            length = int(rng.choice([0, 1, 3, self.n, self.p]))
            if "SupportsInt" in annotation:
                return [self.integer() for _ in range(length)]
            if "bool" in annotation:
                return [bool(rng.integers(2)) for _ in range(length)]
            return self.numbers()
        if "NodeRecord" in annotation or "LeafRecord" in annotation:
            return self.records(NODE_DTYPE if "NodeRecord" in annotation else LEAF_DTYPE)
        if "numpy.int64" in annotation:
            return self.int_array()
        if "numpy.float64" in annotation:
            return self.float_array(annotation)
        if annotation == "typing.SupportsInt":
            return self.integer()
        if annotation == "typing.SupportsFloat":
            return self.number()
        if annotation == "bool":
            return bool(rng.integers(2))
        return [None, 2, 0.5][rng.integers(3)]


def _valid_calls():
    """A well-formed call of each binding, which the mutations start from."""
    rng = np.random.default_rng(7)
    X = rng.normal(size=(20, 3))
    y = X @ [1.0, -2.0, 0.5] + rng.normal(size=20)
    XF, yF = np.asfortranarray(X), y.copy()
    alphas = [1.0, 0.5, 0.1]
    path = _engine.lasso_path(XF.copy(order="F"), yF, alphas, False)[0]
    nodes = np.array([(0, 2, 0, 1, 2, -1, 0.0), (1, 0, 0, -1, -1, 0, 0.0),
                      (1, 0, 0, -1, -1, 1, 0.0)], dtype=NODE_DTYPE)
    leaves = np.array([(0, 1, 0, -1, 0.5, 0.0, 0.1, 1, 10, -5.0, 5.0),
                       (1, 3, 1, 3, 1.0, 0.0, 0.9, 2, 10, -5.0, 5.0)], dtype=LEAF_DTYPE)
    tree = (nodes, leaves,
            np.array([1, 0, 2], dtype=np.int64), np.array([2.0, -1.0, 0.5]),
            np.array([0.0, 0.1, 0.2]), np.array([1.0, 2.0, 0.5]))
    X_nan = X.copy()
    X_nan[::4, 1] = np.nan
    order = np.ascontiguousarray(np.argsort(X_nan, axis=0, kind="stable").T.astype(np.int64))
    return {
        "column_order_statistics": (X, [0, 4, 19]),
        "error_table": ([[1.0, 0.5, 0.1], [1.0, 0.4]], [np.ones((3, 2)), np.ones((2, 1))],
                        [0.1, 0.4, 0.5, 1.0]),
        "fill_nas": (X_nan, np.zeros(3), [2]),
        "find_best_split": (X_nan, y, order, np.zeros(3), [], 3, -1e9, 1e9, 0.95, False, 0,
                            None, [True, True, True]),
        "lasso_path": (XF, yF, alphas, True),
        "lstsq_intercept": (XF, yF),
        "node_order": ([order[0], order[1]], np.arange(0, 20, 2, dtype=np.int64), 20),
        "predict_flat_tree": (*tree, X_nan, np.zeros(3), np.zeros(0), True, 1.0, True, True,
                              np.array([[-4.0, 4.0, 0.0]]), False),
        "relaxed_fold_errors": (XF[:14], yF[:14], XF[14:], yF[14:], alphas, False),
        "relaxed_path": (XF, yF, alphas, path, path, 0.0, False),
        "score_split": (X, y, X[:8], y[:8], X[8:], y[8:], -1e9, 1e9),
        "sse_reduction": (y, y * 0.5, y[:8], y[:8] * 0.5, y[8:], y[8:] * 0.5),
    }


def _mutated(value, draw, annotation):
    """`value` changed in one way: replaced, one entry made odd, or its shape cut or grown."""
    rng = draw.rng
    how = rng.integers(3)
    if how == 0 or value is None or np.isscalar(value):
        return draw.value(annotation)
    if isinstance(value, np.ndarray):
        value = value.copy(order="K")
        if how == 1 and value.size:
            entries = value  # records: one field of one record made odd
            if value.dtype.names:
                entries = value[value.dtype.names[rng.integers(len(value.dtype.names))]]
            odd = [-5, -1, 0, 1, 2, 100, 2**40] if entries.dtype.kind == "i" else \
                [np.nan, np.inf, -np.inf, -0.0, 1e308, -3.0]
            entries.flat[rng.integers(entries.size)] = rng.choice(odd)
            return value
        axis = int(rng.integers(value.ndim))
        if rng.random() < 0.5:
            return np.take(value, range(max(value.shape[axis] - 1, 0)), axis=axis)
        return np.concatenate([value, np.take(value, [0], axis=axis)], axis=axis) \
            if value.shape[axis] else value
    value = list(value)
    if how == 1 and value:
        del value[rng.integers(len(value))]
    else:
        value.append(value[0] if value and rng.random() < 0.5 else draw.value(annotation))
    return value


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
    valid = _valid_calls()
    for name, annotations in bindings():
        for _ in range(calls):
            draw = _Draw(rng)
            base = valid.get(name)
            if base is None or rng.random() < 0.3:
                _call(name, [draw.value(a) for a in annotations])
                continue
            args = list(base)
            for k in rng.choice(len(args), size=int(rng.integers(1, 3)), replace=False):
                args[k] = _mutated(args[k], draw, annotations[k])
            _call(name, args)
    print("done", flush=True)


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 500)
