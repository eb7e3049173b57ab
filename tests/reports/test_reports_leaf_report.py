from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest

from quelm_free import QUELM

ENC_HEADER = "Target encoding for categorical variable: "


def section_ids(lines):
    return [int(line.split(": ")[1]) for line in lines if line.startswith("Terminal Node ID: ")]


@pytest.fixture
def three_leaves(parts):
    rng = np.random.default_rng(5)

    def leaf(node_id):
        return parts.leaf(node_id, n=20, betas=[1.0, 2.0], nc_ix=[0],
                          X_node=rng.normal(size=(20, 2)), SSE=20.0)

    root = parts.split(1, 0, 0.5, 2, parts.split(2, 1, 0.1, 2, leaf(3), leaf(4)), leaf(5))
    return parts.estimator(root, ["x0", "x1"])


@pytest.mark.parametrize("leaves, ids", [
    ("all", [3, 4, 5]), ([5, 3, 5], [3, 5]), (4, [4]), ([], []), ([1, 2, 99], []),
])
def test_sections_follow_tree_order_once_each(three_leaves, capsys, leaves, ids):
    three_leaves.show_leaf_coefficients(leaves)
    lines = capsys.readouterr().out.splitlines()
    assert section_ids(lines) == ids
    if not ids:
        assert lines == []


def test_constant_leaf_section(parts, capsys):
    leaf = parts.leaf(1, n=5, ybar=12.3456, betas=[12.3456], nc_ix=[])
    parts.estimator(leaf, ["x0", "x1"], catvar=[0]).show_leaf_coefficients()
    assert capsys.readouterr().out.splitlines() == [
        "", "Terminal Node ID: 1",
        "All columns have constant values. Fitting just a constant (average response in leaf).",
        "Predicted constant: 12.35"]


def test_constant_leaf_that_rounds_to_zero_keeps_its_digits(parts, capsys):
    leaf = parts.leaf(1, n=5, ybar=-0.00031, betas=[-0.00031], nc_ix=[])
    parts.estimator(leaf, ["x0", "x1"]).show_leaf_coefficients()
    assert capsys.readouterr().out.splitlines()[-1] == "Predicted constant: -0.00031"


@pytest.mark.parametrize("scaling, keep, destandardized", [
    ("robs", True, True), ("robs", False, False), ("none", True, False),
])
def test_unscaled_coefficients_are_shown(parts, capsys, scaling, keep, destandardized):
    rng = np.random.default_rng(2)
    leaf = parts.leaf(1, n=30, betas=[1.0, 0.25], betas_orig=[4.0, 9.5], nc_ix=[1],
                      X_node=rng.normal(size=(30, 2)), keepRelasso=keep)
    parts.estimator(leaf, ["x0", "x1"], scaling=scaling).show_leaf_coefficients()
    lines = capsys.readouterr().out.splitlines()
    assert ("Showing destandardized regression coefficients" in lines) == destandardized
    x1_row = next(line for line in lines if line.startswith("x1 "))
    assert float(x1_row.split()[1]) == (9.5 if destandardized else 0.25)


@pytest.fixture
def categorical_leaves(parts):
    """Categorical columns 3 (a number as its name) and "c", listed as c then 3.
    Leaf 2: both slopes large; leaf 3: the slope of c tiny (p-value near 1)
    and no slope on 3; leaf 4: more slopes than rows."""
    rng = np.random.default_rng(7)
    X40 = rng.normal(size=(40, 3))

    def leaf(node_id, betas, n=40, X=X40):
        return parts.leaf(node_id, n=n, betas=betas, nc_ix=[0, 1, 2], X_node=X, SSE=float(n))

    root = parts.split(1, 1, 0.0, 2,
                       parts.split(5, 1, -1.0, 2,
                                   leaf(2, [1.0, 5.0, 0.1, -6.0]),
                                   leaf(3, [1.0, 0.0, 5.0, 1e-4])),
                       leaf(4, [1.0, 2.0, 3.0, 4.0], n=2, X=X40[:2]))
    tables = {3: pd.DataFrame({"Original Value": ["p", "q"], "Encoded Value": [0.9, 0.1]}),
              "c": pd.DataFrame({"Original Value": ["u", "v"], "Encoded Value": [0.2, 0.4]})}
    X = pd.DataFrame(np.zeros((3, 3)), columns=[3, "x1", "c"])
    est = parts.estimator(root, [3, "x1", "c"], catvar=[2, 0], X=X)
    est.stat_vals = np.zeros(1)
    est.fitted_encoder = SimpleNamespace(encoding_tables=tables)
    return est


def encoding_sections(lines):
    """Per section: the names of the encoding tables it printed, in order."""
    out, current = {}, None
    for line in lines:
        if line.startswith("Terminal Node ID: "):
            current = int(line.split(": ")[1])
            out[current] = []
        elif line.startswith(ENC_HEADER):
            out[current].append(line[len(ENC_HEADER):])
    return out


def test_encoding_tables_follow_catvar_order_and_bare_names(categorical_leaves, capsys):
    categorical_leaves.show_leaf_coefficients()
    lines = capsys.readouterr().out.splitlines()
    assert encoding_sections(lines) == {2: ["c", "3"], 3: [], 4: ["c", "3"]}
    assert "(c)" in {line.split()[0] for line in lines if line.split()}
    start = lines.index(ENC_HEADER + "c")
    assert lines[start - 1] == "" and lines[start + 1:start + 4] == [
        "Original Value  Encoded Value", "             u            0.2",
        "             v            0.4"]


def test_no_encoding_tables_when_switched_off(categorical_leaves, capsys):
    categorical_leaves.show_leaf_coefficients(enc_table=False)
    assert not any(line.startswith(ENC_HEADER) for line in capsys.readouterr().out.splitlines())


def test_bad_leaves_and_untrained_estimator(three_leaves, capsys):
    with pytest.raises(TypeError, match='"all"'):
        three_leaves.show_leaf_coefficients("leaf 3")
    for leaves in ("all", [1]):
        with pytest.raises(AttributeError, match="call fit first"):
            QUELM().show_leaf_coefficients(leaves)
    assert capsys.readouterr().out == ""


def test_depth0_model_is_its_own_leaf(depth0_fit, capsys):
    est = depth0_fit
    est.show_leaf_coefficients()
    everything = capsys.readouterr().out
    est.show_leaf_coefficients(1)
    assert capsys.readouterr().out == everything
    lines = everything.splitlines()
    assert section_ids(lines) == [1]
    assert [line.split()[0] for line in lines if line.split()[:1] in (["a"], ["b"], ["c"])] \
        == ["a", "b"]
