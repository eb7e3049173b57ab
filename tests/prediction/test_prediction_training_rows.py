"""Predicting the training rows gives each row's in-sample fitted value."""
import numpy as np
import pandas as pd
import pytest

from quelm_free import QUELM


@pytest.fixture
def training_data():
    """Two numeric columns and a categorical one, with missing values in both kinds."""
    rng = np.random.default_rng(0)
    n = 240
    X = pd.DataFrame({
        "a": rng.normal(size=n),
        "b": rng.normal(size=n),
        "c": rng.choice(["u", "v", "w"], size=n).astype(object),
    })
    X.loc[rng.random(n) < 0.1, "c"] = np.nan
    X.loc[rng.random(n) < 0.1, "a"] = np.nan
    y = (np.where(X["b"] > 0, 3 * X["b"], -X["b"]) + 3 * (X["c"] == "u") + 5 * X["c"].isna()
         + rng.normal(scale=0.1, size=n))
    return X, pd.Series(y, name="y")


@pytest.mark.parametrize("max_depth", [0, 2])
def test_training_rows_predict_their_fitted_values(training_data, capsys, max_depth):
    X, y = training_data
    model = QUELM(max_depth=max_depth)
    model.fit(X, y, catvar=[2], CV="none")
    capsys.readouterr()
    assert (model.tree_depth > 0) == (max_depth > 0)  # the tree walk itself is exercised
    fitted = model.df_Leaf_X_train_original_Y_Yhat["y_hat"].to_numpy()
    missing_category = X["c"].isna().to_numpy()
    assert missing_category.any()
    # Same encoding at training and at prediction, so the same value up to
    # the summation order of the fitted values (a few units in the last place).
    np.testing.assert_allclose(model.predict(X), fitted, rtol=1e-12, atol=1e-12)
    row = int(np.flatnonzero(missing_category)[0])
    np.testing.assert_allclose(model.predict(X.iloc[row]), fitted[row], rtol=1e-12, atol=1e-12)
