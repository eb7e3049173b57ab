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


@pytest.mark.parametrize("filename", ["../outside", "sub/run"])
def test_qa_filename_naming_a_folder_is_refused_before_the_report(model_with_removed_copy,
                                                                  tmp_path, monkeypatch, capsys,
                                                                  filename):
    workdir = tmp_path / "work"
    (workdir / "sub").mkdir(parents=True)
    monkeypatch.chdir(workdir)
    X, y = mixed_data(30, 33)
    with pytest.raises(ValueError, match="without a folder"):
        model_with_removed_copy.varImp(X.drop(columns="cat"), y, filename=filename)
    assert list(tmp_path.rglob("*.png")) == [] and capsys.readouterr().out == ""


def test_qa_permutation_importance_takes_the_training_frame_with_its_removed_copy(
        model_with_removed_copy):
    X, y = mixed_data(40, 34)
    X = X.drop(columns="cat")
    X["v_copy"] = X["v"]
    options = dict(R=3, plot=False, rnd=6)
    expected = model_with_removed_copy.varImpPerm(X[["u", "v", "flag"]].copy(), y.copy(),
                                                  **options)
    for held_out in (X, X[["v_copy", "flag", "v", "u"]]):
        got = model_with_removed_copy.varImpPerm(held_out.copy(), y.copy(), **options)
        pd.testing.assert_frame_equal(got, expected)


def test_qa_permutation_importance_refuses_a_folder_in_the_file_name(model_with_removed_copy,
                                                                    tmp_path, monkeypatch,
                                                                    capsys):
    monkeypatch.chdir(tmp_path)
    X, y = mixed_data(30, 35)
    with pytest.raises(ValueError, match="without a folder"):
        model_with_removed_copy.varImpPerm(X.drop(columns="cat"), y, filename="../outside")
    assert list(tmp_path.parent.glob("*.png")) == [] and capsys.readouterr().out == ""
