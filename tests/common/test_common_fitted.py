"""An estimator without a model gives one answer, whatever public method is called."""
import os

import numpy as np
import pandas as pd
import pytest

from quelm_free import QUELM
from quelm_free.fitted import NotFittedError

MESSAGE = "This QUELM estimator has no model yet: call fit first."
X = pd.DataFrame({"a": [1.0, 2.0, 3.0], "b": [0.5, 0.1, 0.2]})
y = pd.Series([1.0, 2.0, 3.0], name="y")

CALLS = {
    "predict": lambda m: m.predict(X),
    "predict one value": lambda m: m.predict(0.5),
    "explain": lambda m: m.explain(X.iloc[0]),
    "compare": lambda m: m.compare(X.iloc[0], X.iloc[1]),
    "varImpPerm": lambda m: m.varImpPerm(X, y),
    "varImp": lambda m: m.varImp(X, y),
    "varImpMarg": lambda m: m.varImpMarg(),
    "print_model": lambda m: m.print_model(),
    "show_leaf_coefficients": lambda m: m.show_leaf_coefficients(),
    "show_leaf_coefficients by id": lambda m: m.show_leaf_coefficients([1]),
    "plot_tree": lambda m: m.plot_tree("t"),
    # Arguments that would be refused on a model are not reached before fit.
    "explain with bad arguments": lambda m: m.explain(None, aim="up", filename=".."),
    "plot_tree with a bad name": lambda m: m.plot_tree(5),
    "varImpPerm without a table": lambda m: m.varImpPerm(None, y),
}


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_every_public_method_asks_for_fit_before_any_output(call, tmp_path, monkeypatch,
                                                            capsys):
    monkeypatch.chdir(tmp_path)
    state = np.random.get_state()[1].copy()
    with pytest.raises(NotFittedError) as caught:
        call(QUELM())
    assert str(caught.value) == MESSAGE
    # Callers that catch either of the classes the methods used to raise keep working.
    assert isinstance(caught.value, ValueError) and isinstance(caught.value, AttributeError)
    assert capsys.readouterr().out == ""
    assert os.listdir(tmp_path) == []
    np.testing.assert_array_equal(np.random.get_state()[1], state)
