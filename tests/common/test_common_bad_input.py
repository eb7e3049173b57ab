"""Bad input is refused at once, naming what is wrong, before anything prints;
cells that cannot be predicted give NaN at every depth; numbers of any kind
are read as numbers; out-of-memory and interrupts are never swallowed."""
import time
import tracemalloc
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest

from quelm_free import QUELM
from quelm_free.leaf import relaxed_lasso_fit as leaf_fit

# Far above what a refusal allocates, far below the gigabytes of big-integer
# depth arithmetic or a fit that runs.
MEMORY_LIMIT = 20 * 2 ** 20


def table(n=400, seed=0):
    rng = np.random.default_rng(seed)
    X = pd.DataFrame({"a": rng.normal(size=n), "b": rng.normal(size=n),
                      "c": rng.choice(["u", "v", "w"], n)})
    y = pd.Series(2 * X["a"] + 3 * (X["b"] > 0) + X["c"].map({"u": 1.0, "v": 0.0, "w": -1.0})
                  + 0.1 * rng.normal(size=n), name="y")
    return X, y


@pytest.fixture(scope="module")
def data():
    return table()


@pytest.fixture(scope="module")
def fitted(data):
    X, y = data
    models = {}
    for depth in (0, 2):
        model = QUELM(max_depth=depth)
        model.fit(X, y, catvar=[2], CV="none", verboseCV=0)
        models[depth] = model
    return models


def _fit(constructor=None, **options):
    def call(X, y, models):
        QUELM(**(constructor or {})).fit(X, y, catvar=[2], **options)
    return call


def _varImp_missing_target(X, y, models):
    models[2].varImp(X.iloc[:40], y.iloc[:40].where(y.index[:40] != 3, np.nan), plot=False,
                     ALE_plot=False)


def _named(name):
    def call(X, y, models):
        QUELM().fit(X.set_axis([name, "b", "c"], axis=1), y, catvar=[2])
    return call


REFUSALS = {
    "huge depth in the list": (_fit(depth_list=[0, 2 ** 40]), ValueError,
                               r"depth_list.*largest depth is 1099511627776"),
    "depth 1e300 in the list": (_fit(depth_list=[0, 1e300]), ValueError,
                                r"depth_list.*largest depth is 1e\+300"),
    "depth of a million": (_fit(depth_list=[0, 10 ** 6]), ValueError,
                           r"depth_list.* = 0, not above 4"),
    "huge max_depth": (_fit(dict(max_depth=2 ** 40), CV="none"), ValueError,
                       r"max_depth\).*max_depth is 1099511627776"),
    "max_depth 1e300": (_fit(dict(max_depth=1e300), CV="none"), ValueError,
                        r"max_depth is 1e\+300"),
    "infinite depth": (_fit(depth_list=[0, np.inf]), ValueError, "depth_list must be"),
    "fractional max_depth": (_fit(dict(max_depth=2.5)), ValueError, "max_depth must be"),
    "y_LB +inf": (_fit(y_LB=np.inf), ValueError, r"y_LB must be below y_UB.*y_LB = inf"),
    "y_UB -inf": (_fit(y_UB=-np.inf), ValueError, r"y_LB must be below y_UB.*y_UB = -inf"),
    "both bounds inf": (_fit(y_LB=np.inf, y_UB=np.inf), ValueError, "y_LB must be below y_UB"),
    "equal bounds": (_fit(y_LB=1, y_UB=1), ValueError, "y_LB must be below y_UB"),
    "folds of one row": (_fit(CV="standard", n_folds=399), ValueError,
                         r"n_folds.*largest value that works is 200\. Got n_folds = 399"),
    "more folds than rows": (_fit(CV="standard", n_folds=1000), ValueError,
                             r"n_folds.*works is 200\. Got n_folds = 1000 \(that is 400\)"),
    "tuple column name": (_named(("t", 1)), ValueError, r"column name \('t', 1\)"),
    # pandas 3 keeps a None among text names as NaN
    "column name None": (_named(None), ValueError, "column name (None|nan), which cannot label"),
    "column name NaN": (_named(np.nan), ValueError, "column name nan, which cannot label"),
    "column name True": (_named(True), ValueError, "column name True, which cannot label"),
    "column name np.False_": (_named(np.False_), ValueError,
                              "column name np.False_, which cannot label"),
    "varImp missing target": (_varImp_missing_target, ValueError, "y_test holds missing"),
}


@pytest.mark.parametrize("call, error, message", REFUSALS.values(), ids=REFUSALS.keys())
def test_bad_input_is_refused_at_once_naming_it_before_anything_prints(data, fitted, capsys,
                                                                       call, error, message):
    X, y = data
    capsys.readouterr()
    with pytest.raises(error, match=message):  # once first: imports a method makes on first use
        call(X, y, fitted)
    assert capsys.readouterr().out == ""
    tracemalloc.start()
    start = time.perf_counter()
    try:
        with pytest.raises(error, match=message):
            call(X, y, fitted)
        elapsed = time.perf_counter() - start
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert capsys.readouterr().out == ""
    assert elapsed < 1.0
    assert peak < MEMORY_LIMIT


@pytest.mark.parametrize("catvar", [None, [2]])
@pytest.mark.parametrize("depth", [0, 2])
def test_cells_that_cannot_be_predicted_give_nan_for_their_row_at_every_depth(data, depth,
                                                                              catvar):
    X, y = data
    if catvar is None:
        X = X[["a", "b"]]
    model = QUELM(max_depth=depth)
    model.fit(X, y, catvar=catvar, CV="none", verboseCV=0)
    rows = X.iloc[:4].astype({"a": object})
    rows.iloc[0, 0], rows.iloc[1, 0], rows.iloc[2, 0] = np.inf, -np.inf, "big"
    got = np.asarray(model.predict(rows), dtype=float)
    assert np.isnan(got[:3]).all()
    assert got[3] == np.ravel(model.predict(X.iloc[3:4]))[0]
    for i in range(3):  # one row on its own, as a Series
        assert np.isnan(model.predict(rows.iloc[i]))


def test_numbers_of_any_kind_are_read_as_the_floats_they_are(data):
    X, y = data
    odd = QUELM(max_depth=Fraction(2), stoppingR2=Decimal("0.95"))
    odd.fit(X, y, catvar=[2], CV="standard", n_folds=Decimal(3), depth_list=[0, Fraction(1)],
            seCV=Fraction(1, 10), seEN=Decimal("0.5"), trunc_list=[Fraction(3), np.float32(2)],
            y_LB=Decimal("-1e400"), y_UB=np.float64(1e6), gamma=Fraction(1, 2), verboseCV=0)
    plain = QUELM(max_depth=2, stoppingR2=0.95)
    plain.fit(X, y, catvar=[2], CV="standard", n_folds=3, depth_list=[0, 1], seCV=0.1,
              seEN=0.5, trunc_list=[3.0, 2.0], y_LB=-np.inf, y_UB=1e6, gamma=0.5, verboseCV=0)
    assert odd.max_depth == plain.max_depth
    np.testing.assert_array_equal(odd.predict(X.iloc[:50]), plain.predict(X.iloc[:50]))


@pytest.mark.parametrize("pred", [np.asarray, lambda p: [p], Fraction, Decimal])
def test_explain_takes_the_prediction_in_any_numeric_form(fitted, data, capsys, tmp_path,
                                                          monkeypatch, pred):
    monkeypatch.chdir(tmp_path)
    model, row = fitted[2], data[0].iloc[0]
    value = model.predict(row)
    model.explain(row, mode="summary", pred=pred(value), prop_explained=Fraction(1, 2))
    assert str(round(value, 2)) in capsys.readouterr().out


class _Exhausted:
    """A relaxed lasso whose fit raises `failure`, as an exhausted machine would."""

    failure = MemoryError

    def __init__(self, cv):
        pass

    def fit(self, X, y, TS=False):
        raise self.failure()


@pytest.mark.parametrize("failure", [MemoryError, KeyboardInterrupt])
def test_out_of_memory_and_interrupts_pass_every_fall_back(data, fitted, capsys, monkeypatch,
                                                           failure):
    X, y = data
    monkeypatch.setattr(_Exhausted, "failure", failure)
    monkeypatch.setattr(leaf_fit, "RelaxedLassoCV2", _Exhausted)
    model = QUELM(max_depth=0)
    with pytest.raises(failure):
        model.fit(X, y, catvar=[2], CV="none")
    assert "Unidentified error" not in capsys.readouterr().out
    assert model.root is None  # the estimator is left as it was

    def exhausted(*args, **kwargs):
        raise failure()

    tree = fitted[2]
    monkeypatch.setattr(tree.fitted_encoder, "_transform_numeric_and_text", exhausted)
    with pytest.raises(failure):  # the table's column-by-column encoding
        tree.predict(X.iloc[:5])
    monkeypatch.setattr(tree.fitted_encoder, "transform", exhausted)
    for rows in (X.iloc[:5].to_numpy(), X.iloc[0].to_numpy()):  # the row-by-row fall-backs
        with pytest.raises(failure):
            tree.predict(rows)


@pytest.mark.parametrize("names", [[0, 1, 2], [7, 2.5, pd.Timestamp("2020-01-01")]],
                         ids=["integers", "mixed single values"])
def test_column_names_that_are_single_values_of_any_kind_work_through_the_reports(
        tmp_path, monkeypatch, names):
    monkeypatch.chdir(tmp_path)
    X, y = table(n=200, seed=3)
    X = X[["a", "b"]].assign(z=X["a"] - X["b"]).set_axis(names, axis=1)
    model = QUELM(max_depth=1)
    model.fit(X, y, CV="none", verboseCV=0)
    model.explain(X.iloc[0], mode="detailed", filename="e")
    model.compare(X.iloc[0], X.iloc[-1], mode="detailed", filename="c")
    assert (tmp_path / "Waterfall_plot_e.png").is_file()
    assert (tmp_path / "Waterfall_plot_x1_c.png").is_file()
