"""`varImpPerm` through the engine against the plain one-`predict`-per-score reference."""
import numpy as np
import pandas as pd
import pytest

from permutation_models import categorical_data, categorical_model, numeric_data, numeric_model
from permutation_reference import reference_importance
from quelm_free.importance import permutation, permutation_engine


def _numeric(**kw):
    def build():
        X, y = numeric_data(90, 3)
        X[::9, 2] = np.nan
        return numeric_model(**kw), X, y
    return build


def _categorical(category_dtype=False, numbers_as_text=False):
    def build():
        X, y = categorical_data(80, 3)
        if category_dtype:
            X["c"] = X["c"].astype("category")
        if numbers_as_text:
            # an array mixing text and numbers holds every cell as text
            X = np.asarray(X.to_numpy(), dtype=str)
            y = y.to_numpy()
        return categorical_model(), X, y
    return build


def _cannot_route():
    """A split without threshold: half the rows predict NaN."""
    est = numeric_model()
    est.root.left.threshold = None
    est.root.left.ybar = None
    X, y = numeric_data(60, 4)
    return est, X, y


SCENARIOS = [
    ("arrays", _numeric(), dict(R=3, B=1, U=2)),
    ("text categories and missing values", _categorical(), dict(R=2, B=1, U=2)),
    ("category dtype", _categorical(category_dtype=True), dict(R=2, U=3)),
    ("depth 0", _numeric(depth=0), dict(R=3, U=2)),
    ("global truncation", _numeric(truncGlobal=True), dict(R=2, B=2)),
    ("unscaled leaves", _numeric(scaling="none"), dict(R=4)),
    ("array of text", _categorical(numbers_as_text=True), dict(R=2, B=1, U=1)),
    ("unroutable rows", _cannot_route, dict(R=2, B=1, U=1)),
]


def _state():
    kind, keys, pos, has_gauss, cached = np.random.get_state()
    return keys.copy(), pos, has_gauss, cached


@pytest.mark.parametrize("threads, block", [(1, 32), (8, 3)])
@pytest.mark.parametrize("name, build, kw", SCENARIOS, ids=[s[0] for s in SCENARIOS])
def test_engine_path_equals_reference(monkeypatch, capsys, name, build, kw, threads, block):
    est, X, y = build()

    def copy(a):
        return a.copy()

    expected, qalpha, _, lines = reference_importance(est, copy(X), copy(y), rnd=20, **kw)

    monkeypatch.setattr(permutation_engine, "ENGINE_THREADS", threads)
    monkeypatch.setattr(permutation_engine, "_BLOCK_SHUFFLES", block)
    seen = {}
    monkeypatch.setattr(permutation, "draw_chart",
                        lambda *args: seen.update(qalpha=args[5], df_raw=args[1]))
    np.random.seed(999)  # the operation draws from its own generator
    state = _state()
    capsys.readouterr()
    got = est.varImpPerm(copy(X), copy(y), rnd=20, **kw)

    pd.testing.assert_frame_equal(got, expected, check_exact=True)
    out = capsys.readouterr().out.splitlines()
    after = _state()
    np.testing.assert_array_equal(after[0], state[0])
    assert after[1:] == state[1:]
    if expected["Importance"].isna().any():
        failed = np.isnan(np.asarray(est.predict(X), dtype=float)).sum()
        assert 0 < failed < len(y) and out[3:] == lines + [
            f"⚠️ Importance shares are not numbers: {failed} held-out row(s) could not be "
            "predicted."]
        assert seen == {}  # no chart of shares that are not numbers
        return
    assert out[3:] == lines
    if kw.get("U", 0) > 0:
        np.testing.assert_array_equal(seen["qalpha"], qalpha)
    else:
        assert seen["qalpha"] is None
