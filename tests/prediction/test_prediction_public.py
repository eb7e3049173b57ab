"""`predict`: console lines, return kinds, categorical rows and what it leaves alone."""
import numpy as np
import pandas as pd
import pytest
from sklearn.preprocessing import RobustScaler

from prediction_reference import bare_estimator, linear_leaf, mean_leaf
from quelm_free import QUELM
from quelm_free.encoding import TargetEncoderWrapper
from quelm_free.node import Node
from quelm_free.prediction.batch import _frame_encoded

nan = np.nan


def notes_tree():
    """Type-3 split on x0: the left leaf uses x1 only, the right leaf x1 and x2."""
    return Node(3, 0, 0.0, linear_leaf([0.0, 1.0], [1]), linear_leaf([0.0, 1.0, 1.0], [1, 2]))


def test_table_report_with_notes_in_row_order(capsys):
    est = bare_estimator(notes_tree(), p=3)
    X = np.array([[-1.0, 1.0, 1.0], [1.0, nan, 1.0], [nan, 2.0, 2.0]])
    assert est.predict(X, OOD_info=True, verbose=True) == [1.0, 1.0, 2.0]
    assert capsys.readouterr().out == (
        "Number of instances with >= 1 missing value: 2 (66.7%)\n"
        "Indices of such instances:[1, 2]\n"
        "0% complete\n"
        "ℹ️ Note: only feature ['x1'] for obs. 0 was non-constant (therefore used) in "
        "training terminal node.\n\n"
        "33% complete\n"
        "ℹ️ Note: only features ['x1' 'x2'] for obs. 1 were non-constant (therefore used) in "
        "training terminal node.\n\n"
        "66% complete\n"
        "ℹ️ Note: only feature ['x1'] for obs. 2 was non-constant (therefore used) in "
        "training terminal node.\n\n"
        "✅ Predictions successfully completed.\n")


@pytest.mark.parametrize("n, percents", [
    (10, [0, 20, 40, 60, 80]),
    (3, [0, 33, 66]),
    (7, [0, 28, 57, 85]),
    (1, [0]),
])
def test_progress_lines(capsys, n, percents):
    est = bare_estimator(mean_leaf(1.0), p=2)
    est.predict(np.ones((n, 2)), OOD_info=True)
    lines = capsys.readouterr().out.splitlines()
    assert lines[0] == "Number of instances with >= 1 missing value: 0 (0.0%)"
    assert lines[1:-1] == [f"{pc}% complete" for pc in percents]
    assert lines[-1] == "✅ Predictions successfully completed."


def test_no_note_when_the_leaf_uses_every_column(capsys):
    est = bare_estimator(linear_leaf([0.0, 1.0, 1.0], [0, 1]), p=2)
    est.predict(np.array([1.0, 2.0]), OOD_info=True)
    est.predict(np.array([[1.0, 2.0]]), OOD_info=True)
    assert "Note" not in capsys.readouterr().out


def test_failed_rows_raise_the_alarm(capsys):
    est = bare_estimator(Node(2, 5, 0.0, mean_leaf(1.0), mean_leaf(2.0)), p=2)  # reads column 5
    got = est.predict(np.zeros((2, 2)), OOD_info=True)
    assert isinstance(got, list) and all(np.isnan(got))
    assert capsys.readouterr().out.splitlines()[-1] == (
        "🚨 Predictions *not* successfully completed: nan value(s) returned.")


def test_missing_value_cautions(capsys):
    est = bare_estimator(mean_leaf(1.0), p=2)
    est.predict(np.array([[nan, 1.0]]), verbose=True)  # a table needs OOD_info as well
    assert capsys.readouterr().out == ""
    est.predict(np.array([nan, 1.0]), verbose=True)
    assert capsys.readouterr().out == "Caution: instance with missing value(s).\n"
    est.predict(np.array([2.0, 1.0]), verbose=True)
    assert capsys.readouterr().out == ""
    # A single value is a whole query only for a model of one feature.
    bare_estimator(mean_leaf(1.0), p=1).predict(np.float64(nan), verbose=True)
    assert capsys.readouterr().out == "Caution: missing value.\n"


def test_text_cells_fail_their_row_without_an_encoder_and_nan_text_counts_as_missing(capsys):
    est = bare_estimator(linear_leaf([0.0, 1.0], [0]), p=2, stat_vals=np.array([5.0, 0.0]))
    X = np.array([[1.0, 2.0], ["nan", 2.0], [3.0, "2.5"]], dtype=object)
    got = est.predict(X, OOD_info=True)
    # Text that reads as a number is that number; the text "nan" does not read.
    assert got[0] == 1.0 and np.isnan(got[1]) and got[2] == 3.0
    out = capsys.readouterr().out
    assert out.startswith("Number of instances with >= 1 missing value: 1 (33.3%)\n")
    assert out.endswith("🚨 Predictions *not* successfully completed: nan value(s) returned.\n")
    assert np.isnan(est.predict(X[1])) and est.predict(X[2]) == 3.0
    np.testing.assert_array_equal(np.isnan(est._predict2(X)), [False, True, True])


def test_nan_text_becomes_a_missing_value_through_the_encoder(categorical_model):
    est = categorical_model
    X = np.array([["nan", "a"], [nan, "a"]], dtype=object)
    got = est.predict(X)
    assert not np.isnan(got[0]) and got[0] == got[1] == est.predict(X[0])


def depth0_estimator(scaling):
    train = np.array([[0.0, 1.0], [1.0, 3.0], [2.0, 2.0], [4.0, 0.0]])
    est = bare_estimator(Node(keepRelasso=True), p=2, scaling=scaling, max_depth=0)
    est.root_nc_ix = np.array([0, 1])
    est.betas_LM = np.array([1.0, 2.0, -1.0])
    est.scaler_root = RobustScaler().fit(train) if scaling != "none" else None
    est.YLB_root, est.YUB_root = -100.0, 100.0
    return est


@pytest.mark.parametrize("depth, truncGlobal, X, kind", [
    (0, False, np.ones((3, 2)), np.ndarray),
    (0, False, np.ones((1, 2)), float),
    (0, False, np.ones(2), float),
    (0, True, np.ones((3, 2)), np.ndarray),
    (1, False, np.ones((3, 2)), list),
    (1, False, np.ones((1, 2)), list),
    (1, True, np.ones((3, 2)), np.ndarray),
    (1, True, np.ones((1, 2)), np.ndarray),
    (1, True, np.ones(2), float),
    (1, False, np.float64(1.0), float),
])
def test_return_kinds(depth, truncGlobal, X, kind):
    # A single value is a query only for a model of one feature.
    est = depth0_estimator("robs") if depth == 0 else bare_estimator(mean_leaf(1.0),
                                                                     p=2 if np.ndim(X) else 1)
    est.truncGlobal = truncGlobal
    got = est.predict(X)
    assert type(got) is kind
    if kind is not float:
        assert len(got) == len(X)


@pytest.mark.parametrize("scaling", ["robs", "none"])
def test_depth0_row_and_table_agree(scaling):
    est = depth0_estimator(scaling)
    X = np.array([[1.0, 2.0], [3.0, nan]])
    table = est.predict(X)
    assert est.predict(X[0]) == table[0]
    assert est.predict(pd.DataFrame(X[1:], columns=["x0", "x1"])) == table[1]
    np.testing.assert_array_equal(table, est._predict2(X))


def test_truncation_off_returns_a_list_outside_every_bound():
    est = bare_estimator(linear_leaf([0.0, 1.0], [0], yLB=-1.0, yUB=1.0), p=1,
                         truncGlobal=True, YLB_root0=-1.0, YUB_root0=1.0, y_LB=-1.0, y_UB=1.0)
    assert est.predict(np.array([[5.0], [-7.0]]), truncation=False) == [5.0, -7.0]
    np.testing.assert_array_equal(est._predict2(np.array([[5.0]]), truncation=False), [5.0])


def test_B_changes_nothing(capsys):
    est = bare_estimator(notes_tree(), p=3)
    X = np.array([[-1.0, 1.0, 1.0], [1.0, nan, 1.0]])
    first = est.predict(X, OOD_info=True, B=50)
    out_first = capsys.readouterr().out
    assert est.predict(X, OOD_info=True, B=1) == first
    assert capsys.readouterr().out == out_first


def test_predict_leaves_estimator_and_input_alone():
    est = bare_estimator(notes_tree(), p=3, truncGlobal=True, YLB_root0=-9.0, YUB_root0=9.0)
    before = dict(vars(est))
    X = pd.DataFrame({"x0": [-1.0, nan], "x1": [1.0, nan], "x2": [nan, 2.0]})
    X_copy = X.copy()
    for args in (X, X.iloc[0]):
        est.predict(args, OOD_info=True, verbose=True)
        est._predict2(X)
    with pytest.raises(ValueError, match="single value"):
        est.predict(np.float64(1.0), OOD_info=True, verbose=True)
    assert vars(est).keys() == before.keys()
    assert all(vars(est)[k] is v for k, v in before.items())
    pd.testing.assert_frame_equal(X, X_copy)


def test_unusable_input_and_untrained_models_are_refused():
    est = bare_estimator(mean_leaf(1.0), p=2)
    with pytest.raises(ValueError):
        est.predict(np.ones((2, 2, 2)))
    with pytest.raises(ValueError):
        est._predict2(np.ones(2))
    with pytest.raises(ValueError, match="call fit first"):
        QUELM().predict(np.ones((2, 2)))


@pytest.fixture
def categorical_model():
    """A split on the encoded category column 1; the leaves use the numeric column 0."""
    train = pd.DataFrame({"x0": [1.0, 2.0, 3.0, 4.0, 5.0, 6.0],
                          "c": ["a", "a", "b", "b", "NaN", "NaN"]})
    encoder = TargetEncoderWrapper(["c"]).fit(train, pd.Series([1.0, 2.0, 5.0, 6.0, 9.0, 9.0]))
    root = Node(2, 1, 4.0, linear_leaf([0.0, 1.0], [0]), linear_leaf([100.0, 1.0], [0]))
    return bare_estimator(root, p=2, catvar=[1], fitted_encoder=encoder,
                          stat_vals=np.array([3.5]), colnamesX=["x0", "c"])


def test_table_with_categories_is_encoded_once_like_each_row(categorical_model):
    est = categorical_model
    X = np.array([[1.0, "a"], [nan, "b"], [2.0, nan], [3.0, "zzz"]], dtype=object)
    got = est.predict(X)
    np.testing.assert_array_equal(got, est._predict2(est.fitted_encoder.transform(X)))
    assert got == [est.predict(row) for row in X]


@pytest.mark.parametrize("truncGlobal", [False, True])
def test_a_frame_of_numbers_and_text_predicts_as_its_matrix_of_objects(categorical_model,
                                                                         truncGlobal):
    est = categorical_model
    est.truncGlobal = truncGlobal
    frames = [
        pd.DataFrame({"x0": [1.0, nan, 2.0, 3.0, 7.5], "c": ["a", "b", None, "zzz", nan]}),
        pd.DataFrame({"x0": np.arange(4, dtype=np.int64), "c": ["a", "b", "NaN", "a"]}),
        # not numbers beside the text: the route through objects, row by row
        pd.DataFrame({"x0": [1.0, "not a number"], "c": ["a", "b"]}),
    ]
    for k, X in enumerate(frames):
        # the first two are encoded column by column
        assert (_frame_encoded(est, est._align_query(X)) is None) == (k == 2)
        for truncation in (True, False):
            got = est.predict(X, truncation=truncation)
            expected = est.predict(X.to_numpy(dtype=object), truncation=truncation)
            assert type(got) is type(expected)
            np.testing.assert_array_equal(got, expected)
    assert np.isnan(est.predict(frames[2])[1])


def test_row_the_encoder_refuses_is_nan_and_the_others_go_on(categorical_model, capsys):
    est = categorical_model
    X = np.array([[1.0, "a"], ["not a number", "b"], [2.0, "b"]], dtype=object)
    got = est.predict(X, OOD_info=True)
    assert np.isnan(got[1]) and got[0] == est.predict(X[0]) and got[2] == est.predict(X[2])
    assert "🚨 Predictions *not* successfully completed" in capsys.readouterr().out
