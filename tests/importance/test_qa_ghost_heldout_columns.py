import pandas as pd
import pytest

from ghost_models import fitted, mixed_data


@pytest.fixture(scope="module")
def model_with_removed_copy():
    X, y = mixed_data(120, 31)
    X = X.drop(columns="cat")
    X["v_copy"] = X["v"]
    model = fitted(X, y)
    assert list(model.colnamesX) == ["u", "v", "flag"]
    return model


def test_qa_duplicate_and_reordered_held_out_columns_match_training(model_with_removed_copy):
    X, y = mixed_data(40, 32)
    X = X.drop(columns="cat")
    X["v_copy"] = X["v"]
    options = dict(plot=False, ALE_plot=False, rnd=6)
    expected = model_with_removed_copy.varImp(X[["u", "v", "flag"]].copy(), y.copy(), **options)
    for held_out in (X, X[["v_copy", "flag", "v", "u"]]):
        got = model_with_removed_copy.varImp(held_out.copy(), y.copy(), **options)
        pd.testing.assert_frame_equal(got, expected)
