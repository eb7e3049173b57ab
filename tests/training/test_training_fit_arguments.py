"""Every argument of `fit`, and the constructor's settings as they stand, are
checked before anything prints: a kind the argument never takes is a
TypeError, a wrong value of a kind it takes (text other than "auto") a
ValueError, and the message names the argument and shows what was given."""
import numpy as np
import pandas as pd
import pytest

from quelm_free import QUELM
from test_training_integration_refit import fitted_output, public_state


def _table(n=60, seed=0):
    rng = np.random.default_rng(seed)
    X = pd.DataFrame(rng.normal(size=(n, 3)), columns=["a", "b", "c"])
    return X, pd.Series(X["a"] * 2 + rng.normal(0, 0.1, n), name="y")


@pytest.mark.parametrize("kwargs, error, shown", [
    (dict(CV="kfold"), ValueError, "'kfold'"),
    (dict(CV=5), TypeError, "int 5"),
    (dict(n_folds="10"), ValueError, "'10'"),
    (dict(n_folds=-3), ValueError, "-3"),
    (dict(n_folds=2.5), ValueError, "2.5"),
    (dict(n_folds=np.int8(-1)), ValueError, "-1"),
    (dict(n_folds=np.bool_(True)), TypeError, "bool"),
    (dict(depth_list=np.array([0, 1], dtype=bool)), TypeError, "bool"),
    (dict(depth_list=[np.uint8(1), np.float32(1.5)]), ValueError, "1.5"),
    (dict(depth_list=5), TypeError, "int 5"),
    (dict(depth_list=["a"]), TypeError, "str 'a'"),
    (dict(depth_list=[0.5, 1]), ValueError, "0.5"),
    (dict(depth_list=[]), ValueError, "empty list"),
    (dict(depth_list=[0, -1]), ValueError, "-1"),
    (dict(depth_list=[True, 2]), TypeError, "bool True"),
    (dict(seCV="a"), TypeError, "str 'a'"),
    (dict(seCV=np.nan), ValueError, "nan"),
    (dict(seCV=-0.1), ValueError, "-0.1"),
    (dict(seEN="a"), TypeError, "str 'a'"),
    (dict(seEN=np.inf), ValueError, "inf"),
    (dict(trunc_list=None), TypeError, "NoneType None"),
    (dict(trunc_list=[np.nan]), ValueError, "nan"),
    (dict(trunc_list=[]), ValueError, "empty list"),
    (dict(trunc_list="x"), ValueError, "'x'"),
    (dict(truncGlobal="no"), ValueError, "'no'"),
    (dict(truncGlobal=None), TypeError, "NoneType None"),
    (dict(truncGlobal=2), ValueError, "2"),
    (dict(TS="False"), TypeError, "str 'False'"),
    (dict(TS="auto"), TypeError, "str 'auto'"),
    (dict(y_LB="0"), TypeError, "str '0'"),
    (dict(y_UB=np.nan), ValueError, "NaN"),
    (dict(y_LB=3, y_UB=1), ValueError, "3.0"),
    (dict(gamma="x"), ValueError, "'x'"),
    (dict(gamma=None), TypeError, "NoneType None"),
    (dict(gamma=1.5), ValueError, "1.5"),
    (dict(NA_method=None), TypeError, "NoneType None"),
    (dict(NA_method=3), TypeError, "int 3"),
    (dict(NA_method="bogus"), ValueError, "'bogus'"),
    (dict(NA_method="sd", catvar=[2]), ValueError, "'sd'"),
    (dict(verboseCV="x"), TypeError, "str 'x'"),
    (dict(verboseCV=np.nan), ValueError, "nan"),
    (dict(catvar=[7]), ValueError, "list [7]"),
    (dict(catvar="c"), ValueError, "str 'c'"),
])
def test_bad_arguments_are_refused_before_anything_prints(kwargs, error, shown, capsys,
                                                          tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    X, y = _table()
    if "catvar" in kwargs:
        X["c"] = np.where(X["c"] > 0, "u", "v")
    model = QUELM()
    name = next(iter(kwargs))
    with pytest.raises(error) as refused:
        model.fit(X, y, **kwargs)
    message = str(refused.value)
    assert name in message
    assert shown in message
    assert capsys.readouterr().out == ""
    assert list(tmp_path.iterdir()) == []
    assert model.root is None and model.colnamesX is None


@pytest.mark.parametrize("setting, value, error", [
    ("scaling", "robust", ValueError),
    ("max_depth", 1.5, ValueError),
    ("min_samples_split", None, TypeError),
])
def test_settings_assigned_between_fits_are_checked_by_the_constructors_rules(
        setting, value, error, capsys):
    X, y = _table()
    model = QUELM(max_depth=1)
    model.fit(X, y, CV="none")
    before = model.predict(X)
    capsys.readouterr()
    setattr(model, setting, value)
    with pytest.raises(error, match=setting):
        model.fit(X, y, CV="none")
    assert capsys.readouterr().out == ""
    setattr(model, setting, {"scaling": "robs", "max_depth": 1,
                             "min_samples_split": 6}[setting])
    np.testing.assert_array_equal(model.predict(X), before)


@pytest.mark.parametrize("kwargs", [
    dict(n_folds=5.0, CV="standard"),  # a whole number written as a float
    dict(TS=1),
    dict(truncGlobal=0, gamma=0),
    dict(trunc_list=np.float64(0.5)),
    dict(trunc_list=(3, -0.5)),
    dict(depth_list=np.array([0, 1])),
    dict(NA_method="Mean", verboseCV=True),
])
def test_accepted_spellings_train(kwargs, capsys):
    X, y = _table()
    model = QUELM()
    model.fit(X, y, **kwargs)
    assert np.isfinite(model.predict(X)).all()


# Integer settings and arguments of NumPy's kinds, each beside the Python ints
# it stands for: (constructor, fit arguments). 300 rows: NumPy's 8-bit
# integers wrap or overflow in arithmetic with the row count.
NUMPY_INTEGERS = [
    (dict(), dict(depth_list=np.array([0, 1, 2], dtype=np.uint8)),
     dict(), dict(depth_list=[0, 1, 2])),
    (dict(), dict(depth_list=np.array([0, 1, 2], dtype=np.int8), CV="standard"),
     dict(), dict(depth_list=[0, 1, 2], CV="standard")),
    (dict(), dict(depth_list=[np.uint8(0), np.uint8(1), np.uint8(2)], n_folds=np.int16(3),
                  CV="standard"),
     dict(), dict(depth_list=[0, 1, 2], n_folds=3, CV="standard")),
    (dict(max_depth=np.uint8(2), min_samples_split=np.int8(40), random_state=np.uint32(7)),
     dict(CV="none"),
     dict(max_depth=2, min_samples_split=40, random_state=7), dict(CV="none")),
    (dict(max_depth=np.uint8(0)), dict(), dict(max_depth=0), dict()),
    (dict(), dict(n_folds=np.uint8(0)), dict(), dict(n_folds=0)),
    (dict(), dict(n_folds=np.int64(1), CV="standard"), dict(), dict(n_folds=1, CV="standard")),
]


@pytest.mark.parametrize("numpy_init, numpy_fit, init, fit", NUMPY_INTEGERS, ids=[
    "uint8 depths", "int8 depths standard", "uint8 list, int16 folds", "settings",
    "uint8 depth 0", "uint8 no folds", "int64 one fold"])
def test_numpy_integers_train_as_the_python_ints_they_hold(numpy_init, numpy_fit, init, fit,
                                                           capsys):
    X, y = _table(n=300)
    models, printed = [], []
    for constructor, arguments in ((numpy_init, numpy_fit), (init, fit)):
        model = QUELM(**constructor)
        printed.append(fitted_output(model, X, y, capsys, **arguments))
        models.append(model)
    with_numpy, with_ints = models
    assert printed[0] == printed[1]
    assert public_state(with_numpy) == public_state(with_ints)
    np.testing.assert_array_equal(with_numpy.predict(X), with_ints.predict(X))
    for name in ("max_depth", "min_samples_split", "seed", "n_folds"):
        assert type(getattr(with_numpy, name, 0)) is int, name
    assert all(type(depth) is int for depth in getattr(with_numpy, "depth_list_tested", []))


def test_a_scaling_assigned_in_any_letter_case_trains_as_the_constructor_would(capsys):
    X, y = _table()
    assigned = QUELM(max_depth=1)
    assigned.scaling = "MinMaxS"
    assigned.fit(X, y, CV="none")
    built = QUELM(max_depth=1, scaling="MinMaxS")
    built.fit(X, y, CV="none")
    np.testing.assert_array_equal(assigned.predict(X), built.predict(X))
    assert assigned.scaling == built.scaling == "minmaxs"
