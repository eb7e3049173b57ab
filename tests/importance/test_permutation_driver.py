"""`varImpPerm`: console lines, input preparation, argument and data checks, special scores."""
import numpy as np
import pandas as pd
import pytest

from permutation_models import categorical_data, categorical_model, numeric_data, numeric_model
from permutation_reference import reference_importance
from quelm_free import QUELM
from quelm_free.importance import permutation, permutation_engine

BANNER = ["", "📊 QUELM™ Permutation Variable Importance with Debiasing and Uncertainty "
          "Quantification", "=" * 86]


@pytest.fixture(scope="module")
def est():
    return numeric_model()


@pytest.fixture(scope="module")
def heldout():
    return numeric_data(60, 5)


def _lines(capsys):
    return capsys.readouterr().out.splitlines()


def test_defaults_print_only_the_banner(est, heldout, capsys):
    est.varImpPerm(*heldout, plot=False)
    assert _lines(capsys) == BANNER
    assert len(BANNER[1]) == 86


STEP1 = "Step 1: Permutation-based variable importance scoring [completed]"
STEP2 = [f"Step 2: Debiasing [{pc}% complete]" for pc in (0, 20, 40, 60, 80)] + [
    "Step 2: Debiasing (Hooker & Mentch, 2019) [completed]"]
STEP3 = "Step 3: Uncertainty quantification (Hooker & Mentch, 2019) [completed]"


def test_console_of_noise_debiasing_and_null_replicates(est, heldout, capsys):
    est.varImpPerm(*heldout, R=1, B=1, U=2, plot=False)
    step3 = [f"Step 3: Uncertainty quantification [{pc}% complete]" for pc in (0, 20, 40, 60, 80)]
    assert _lines(capsys) == BANNER + [STEP1, *STEP2, *step3, STEP3]


@pytest.mark.parametrize("B, U, expected", [
    (0, 1, [STEP1, STEP3]),
    (1, -1, [STEP1, *STEP2]),
    (-3, 0, []),
])
def test_steps_run_only_for_positive_counts(est, heldout, capsys, B, U, expected):
    est.varImpPerm(*heldout, R=1, B=B, U=U, plot=False)
    assert _lines(capsys) == BANNER + expected


def test_progress_lines_come_as_the_scoring_reaches_them(est, heldout, monkeypatch):
    events = []
    monkeypatch.setattr(permutation, "print", events.append, raising=False)
    real = permutation_engine.engine_scorer

    def logging_scorer(self, values):
        scorer = real(self, values)

        class Logged:
            def score(self, *args):
                events.append("scored")
                return scorer.score(*args)
        return Logged()
    monkeypatch.setattr(permutation, "engine_scorer", logging_scorer)
    est.varImpPerm(*heldout, R=5, B=1, plot=False)
    step2 = events[events.index(STEP1) + 1:]
    lines = [i for i, e in enumerate(step2) if e != "scored"]
    # every progress line waits for the shuffles before it and precedes those after it
    assert all(step2[i + 1] == "scored" for i in lines[:-1])
    assert len(lines) == 6 and step2[-1].endswith("[completed]")


def test_a_constant_column_scores_exactly_zero(est, heldout):
    X, y = heldout
    X = X.copy()
    X[:, 4] = 0.25
    for B in (0, 2):
        np.random.seed(1)
        IMP, _ = permutation._permutation_scores(est, pd.DataFrame(X), y, 3, B, 0, 0.05)
        assert IMP[4] == 0.0 and (IMP[:3] > 0).all()
    result = est.varImpPerm(X, y, R=3, B=2, plot=False)
    assert result.loc["x4", "Importance"] == 0.0


def test_inputs_prepared_by_position_and_name(est, heldout):
    X, y = heldout
    X0, y0 = X.copy(), y.copy()
    by_array = est.varImpPerm(X, y, R=2, plot=False, rnd=20)
    assert list(by_array.index) != [] and set(by_array.index) == {f"x{i}" for i in range(5)}
    np.testing.assert_array_equal(X, X0)
    np.testing.assert_array_equal(y, y0)
    pd.testing.assert_frame_equal(est.varImpPerm(X, y.reshape(-1, 1), R=2, plot=False, rnd=20),
                                  by_array)
    labels = np.arange(100, 100 + len(y))[::-1]
    X_df = pd.DataFrame(X, columns=[f"x{i}" for i in range(5)], index=labels)
    y_s = pd.Series(y, index=labels + 7)  # other labels: rows pair by position
    pd.testing.assert_frame_equal(est.varImpPerm(X_df, y_s, R=2, plot=False, rnd=20), by_array)
    # the caller's table and Series keep their labels and values
    assert X_df.index.tolist() == labels.tolist() and y_s.index.tolist() == (labels + 7).tolist()
    np.testing.assert_array_equal(X_df.to_numpy(), X)
    np.testing.assert_array_equal(y_s.to_numpy(), y)
    assert list(X_df.columns) == [f"x{i}" for i in range(5)]
    # columns given in another order are matched to the training columns by name
    shuffled = X_df[["x3", "x0", "x4", "x2", "x1"]]
    pd.testing.assert_frame_equal(
        est.varImpPerm(shuffled, pd.DataFrame({"y": y}), R=2, plot=False, rnd=20), by_array)


def test_same_seed_same_table_whatever_the_generator_did(est, heldout):
    first = est.varImpPerm(*heldout, R=2, B=1, plot=False, rnd=20)
    np.random.uniform(size=17)
    pd.testing.assert_frame_equal(est.varImpPerm(*heldout, R=2, B=1, plot=False, rnd=20), first)
    other = est.varImpPerm(*heldout, R=2, B=1, plot=False, rnd=20, random_state=7)
    assert not other.equals(first)


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
def test_a_perfect_fit_keeps_its_nan_and_infinite_scores(est, heldout):
    X, y = heldout
    perfect = np.asarray(est.predict(X))
    np.random.seed(0)
    IMP, _ = permutation._permutation_scores(est, pd.DataFrame(X), perfect, 2, 0, 0, 0.05)
    assert np.isinf(IMP[:3]).all() and np.isnan(IMP[3:]).all()  # 0/0 where nothing moved


def test_single_score_restores_the_column_and_matches_a_plain_shuffle(est, heldout):
    X, y = heldout
    X_data = X.copy()
    y_hat = est.predict(X)
    MSPE = est._SSE(y, y_hat) / len(y)
    np.random.seed(3)
    score = est._get_Perm_raw_imp(0, len(y), X_data, X[:, 0], y, MSPE)
    state = np.random.get_state()[1].copy()
    np.testing.assert_array_equal(X_data, X)
    np.random.seed(3)
    column = X[:, 0].copy()
    np.random.shuffle(column)
    shuffled = X.copy()
    shuffled[:, 0] = column
    expected = est._SSE(y, est.predict(shuffled)) / len(y) / MSPE - 1
    assert score == max(expected, 0) and score > 0
    np.testing.assert_array_equal(np.random.get_state()[1], state)
    # a constant column: the shuffled error equals the baseline, d is 0
    X_data[:, 4] = 1.0
    base = est._SSE(y, est.predict(X_data)) / len(y)
    assert est._get_Perm_raw_imp(4, len(y), X_data, X_data[:, 4].copy(), y, base) == 0


@pytest.mark.parametrize("kw, error, match", [
    (dict(U=1, alpha=-0.1), ValueError, "alpha"),
    (dict(U=1, alpha=1.5), ValueError, "alpha"),
    (dict(U=1, alpha=np.nan), ValueError, "alpha"),
    (dict(U=1, alpha="0.05"), TypeError, "alpha"),
    (dict(B=1.0), TypeError, "B must be an integer"),
    (dict(B=True), TypeError, "B must be an integer"),
    (dict(U="2"), TypeError, "U must be an integer"),
    (dict(R=2.5), TypeError, "R must be an integer"),
    (dict(R=-1), ValueError, "R must be at least 1"),
    (dict(R=0), ValueError, "R must be at least 1"),
    (dict(filename=3), TypeError, "filename"),
    (dict(plot="no"), TypeError, "plot"),
    (dict(plot=2), ValueError, "plot"),
    (dict(rnd="a"), TypeError, "rnd"),
    (dict(rnd=2.0), TypeError, "rnd"),
    (dict(random_state="abc"), TypeError, "random_state"),
    (dict(random_state=1.5), TypeError, "random_state"),
    (dict(random_state=True), TypeError, "random_state"),
    (dict(random_state=-1), ValueError, "random_state"),
    (dict(random_state=2 ** 32), ValueError, "random_state"),
])
def test_bad_arguments_refused_before_anything_is_printed(est, heldout, capsys, kw, error, match):
    np.random.seed(5)
    state = np.random.get_state()[1].copy()
    with pytest.raises(error, match=match):
        est.varImpPerm(*heldout, **kw)
    assert capsys.readouterr().out == ""
    np.testing.assert_array_equal(np.random.get_state()[1], state)


def test_arguments_only_checked_where_they_are_used(est, heldout, capsys):
    est.varImpPerm(*heldout, R=np.int64(1), B=np.int32(0), U=0, alpha=7.0, plot=False,
                   filename=3)
    assert _lines(capsys) == BANNER


def _frame(X, index_from=50):
    return pd.DataFrame(X, columns=[f"x{i}" for i in range(X.shape[1])],
                        index=range(index_from, index_from + len(X)))


BAD_DATA = [
    ("list table", lambda X, y: (X.tolist(), y), AttributeError, "2-D NumPy array or a pandas"),
    ("no table", lambda X, y: (None, y), TypeError, "^X_test must be a 2-D NumPy array or a "
                                                    "pandas DataFrame with a shape, got NoneType"),
    ("1-D table", lambda X, y: (X[:, 0], y), IndexError, "two-dimensional"),
    ("Series table", lambda X, y: (pd.Series(X[:, 0]), pd.Series(y)), IndexError,
     "two-dimensional"),
    ("3-D table", lambda X, y: (X[None], y), ValueError, "two-dimensional"),
    ("array with Series", lambda X, y: (X, pd.Series(y)), TypeError, "must be a NumPy array"),
    ("table with array", lambda X, y: (_frame(X), y), TypeError, "Series"),
    ("table with list", lambda X, y: (_frame(X), list(y)), TypeError, "Series"),
    ("no rows", lambda X, y: (X[:0], y[:0]), ValueError, "no rows"),
    ("one row", lambda X, y: (X[:1], y[:1]), ValueError, "X_test needs at least two rows"),
    ("repeated names", lambda X, y: (_frame(X).set_axis(["x0", "x1", "x0", "x3", "x1"], axis=1),
                                     pd.Series(y)), ValueError, r"\['x0', 'x1'\]"),
    ("text cell", lambda X, y: (_frame(X).astype({"x2": object}).assign(
        x2=lambda t: t["x2"].where(t.index != 53, "abc")), pd.Series(y)), ValueError,
     "column 'x2' holds the text 'abc'"),
    ("infinite cell", lambda X, y: (np.where(np.arange(5) == 3, np.inf, X), y), ValueError,
     "column 'x3' holds an infinite value"),
    ("no columns", lambda X, y: (X[:, :0], y), ValueError, "no columns"),
    ("other width", lambda X, y: (X[:, :4], y), ValueError, "trained on 5"),
    ("short target", lambda X, y: (_frame(X), pd.Series(y[:-1])), ValueError, "rows"),
    ("single value", lambda X, y: (X, y[:1]), ValueError, "rows"),
    ("two targets", lambda X, y: (_frame(X), pd.DataFrame({"a": y, "b": y})), ValueError,
     "single column"),
    ("text target", lambda X, y: (_frame(X), pd.Series(["1"] * len(y))), ValueError, "numbers"),
    ("missing target", lambda X, y: (X, np.r_[np.nan, y[1:]]), ValueError, "missing"),
    ("object target with None", lambda X, y: (_frame(X), pd.Series([None] + list(y[1:]))),
     ValueError, "missing"),
    ("infinite target", lambda X, y: (X, np.r_[np.inf, y[1:]]), ValueError, "infinite"),
]


@pytest.mark.parametrize("name, make, error, match", BAD_DATA, ids=[c[0] for c in BAD_DATA])
def test_bad_data_refused_before_anything_is_touched(est, heldout, capsys, name, make, error,
                                                     match):
    X_test, y_test = make(*heldout)
    frame = isinstance(X_test, pd.DataFrame)
    labels = X_test.index.tolist() if frame else None
    with pytest.raises(error, match=match):
        est.varImpPerm(X_test, y_test)
    assert capsys.readouterr().out == ""
    if frame:
        assert X_test.index.tolist() == labels


def test_unfitted_estimator_refused_with_the_prediction_message(heldout, capsys):
    with pytest.raises(ValueError, match="no model yet"):
        QUELM().varImpPerm(*heldout)
    assert capsys.readouterr().out == ""


def test_object_target_of_numbers_is_summed_as_float64(heldout):
    est = categorical_model()
    X, y = categorical_data(50, 9)
    as_objects = pd.Series(list(y), dtype=object)
    pd.testing.assert_frame_equal(est.varImpPerm(X.copy(), as_objects, R=2, plot=False, rnd=20),
                                  reference_importance(est, X.copy(), y, R=2, rnd=20)[0])


def test_chart_of_a_run_is_saved_closed_and_leaves_the_table_alone(est, heldout, tmp_path,
                                                                 monkeypatch):
    from matplotlib import pyplot as plt
    monkeypatch.chdir(tmp_path)
    shown = []
    monkeypatch.setattr(plt, "show", lambda *a, **k: shown.append(plt.gcf()))
    drawn = est.varImpPerm(*heldout, R=2, U=2, filename="run1", rnd=20)
    assert [f.name for f in tmp_path.iterdir()] == ["varImpPermScores_plot_run1.png"]
    assert len(shown) == 1 and plt.get_fignums() == []
    labels = [t.get_text() for t in shown[0].axes[0].get_legend().get_texts()]
    assert labels == [">95% Confidence", "Otherwise"]
    pd.testing.assert_frame_equal(est.varImpPerm(*heldout, R=2, U=2, plot=False, rnd=20), drawn)


def test_threads_at_once_give_the_serial_table_and_leave_the_global_generator(est, heldout):
    from concurrent.futures import ThreadPoolExecutor
    kw = dict(R=2, B=1, U=2, plot=False, rnd=20, random_state=11)
    serial = est.varImpPerm(*heldout, **kw)
    np.random.seed(42)
    state = np.random.get_state()[1].copy()
    with ThreadPoolExecutor(max_workers=4) as pool:
        tables = list(pool.map(lambda _: est.varImpPerm(*heldout, **kw), range(4)))
    for table in tables:
        pd.testing.assert_frame_equal(table, serial, check_exact=True)
    np.testing.assert_array_equal(np.random.get_state()[1], state)


def test_no_seed_draws_fresh_shuffles_without_the_global_generator(est, heldout):
    np.random.seed(42)
    state = np.random.get_state()[1].copy()
    first, second = (est.varImpPerm(*heldout, R=1, plot=False, rnd=20, random_state=None)
                     for _ in range(2))
    assert not first.equals(second)
    np.testing.assert_array_equal(np.random.get_state()[1], state)


def test_shares_that_are_not_numbers_get_their_cause_and_no_chart(est, heldout, tmp_path,
                                                                  monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    X, _ = heldout
    result = est.varImpPerm(X, np.asarray(est.predict(X)), R=2, U=1, filename="nan")
    assert result["Importance"].isna().all()
    assert _lines(capsys)[-1] == ("⚠️ Importance shares are not numbers: y_test equals the "
                                  "predictions on every row, so the error without shuffles is 0.")
    assert list(tmp_path.iterdir()) == []


def test_unseen_category_noticed_once_before_the_banner_with_the_numbers_kept(capsys):
    est = categorical_model()
    X, y = categorical_data(50, 9)
    X.loc[[2, 7], "c"] = "zz"
    expected = reference_importance(est, X.copy(), y.copy(), R=2, rnd=20)[0]
    capsys.readouterr()
    got = est.varImpPerm(X, y, R=2, plot=False, rnd=20)
    pd.testing.assert_frame_equal(got, expected, check_exact=True)
    assert _lines(capsys) == ["ℹ️ Notice: c = 'zz' was not seen in training; it is encoded as "
                              "the training rows' mean target.", *BANNER]
