import types

import numpy as np
import pytest

from quelm_free.explanation.conclusion import conclusion
from quelm_free.explanation.context import ExplainContext

ENDING = " of this prediction — providing transparent insights for informed decision-making."


def _shap_ctx(names, values, words, mode="report", cat_cols=()):
    return ExplainContext(p=len(names) + 2, mode=mode, cat_cols=np.array(cat_cols, dtype=object),
                          key_factors=types.SimpleNamespace(
                              top5_names_conclusion=list(names),
                              top5_abs_shapvals_conclusion=list(values),
                              adjectives_top5=np.array(words, dtype=object)))


MODEL = types.SimpleNamespace(catvar=[1], nameY="y")


@pytest.mark.parametrize("names, values, words, drivers", [
    (["age"], [0.5], ["high "], "high age (y ⬆) as the top driver"),
    (["age", "color"], [-0.5, 0.0], ["low ", "red"],
     "low age (y ⬇) and color ('red': y ⬇) as the top 2 drivers"),
    (["a", "b", "c", "d", "e"], [3.0, -2.0, 1.0, 0.5, 0.1], ["very high ", "low ", "medium ",
                                                             "high ", "low "],
     "very high a (y ⬆), low b (y ⬇), and medium c (y ⬆) as the top 3 drivers"),
])
def test_drivers_from_the_shap_selection(capsys, names, values, words, drivers):
    conclusion(MODEL, _shap_ctx(names, values, words, cat_cols=["color"]))
    assert capsys.readouterr().out == ("\n🔹 Conclusion\n------------\nAcross multiple "
                                       "perspectives, QUELM™ identifies " + drivers + ENDING
                                       + "\n")


def test_summary_opens_the_line_with_the_bullet(capsys):
    conclusion(MODEL, _shap_ctx(["a", "b"], [1.0, 2.0], ["low ", "high "], mode="summary"))
    assert capsys.readouterr().out == ("\n🔹 Conclusion: Across multiple perspectives, QUELM™ "
                                       "identifies low a (y ⬆) and high b (y ⬆) as the top 2 "
                                       "drivers" + ENDING + "\n")


def test_a_name_among_the_categories_counts_only_with_categorical_columns(capsys):
    model = types.SimpleNamespace(catvar=None, nameY="y")
    conclusion(model, _shap_ctx(["color"], [1.0], ["high "], cat_cols=["color"]))
    assert "identifies high color (y ⬆) as" in capsys.readouterr().out


@pytest.mark.parametrize("mode, printed", [
    ("summary", "\nQUELM™ identifies no clearly dominant factors.\n"),
    ("report", "QUELM™ identifies no clearly dominant factors.\n"),
])
def test_no_drivers(capsys, mode, printed):
    conclusion(MODEL, _shap_ctx([], [], [], mode=mode))
    assert capsys.readouterr().out == printed


def test_without_shap_values_the_leaf_factors_drive_with_their_level_words(capsys):
    # 250 features: the leaf model's ranked factors, each with its own feature's level word.
    adjectives = ["medium "] * 250
    adjectives[4], adjectives[7], adjectives[9] = "very low ", "high ", "blue"
    ctx = ExplainContext(p=250, mode="report", cat_cols=np.array(["f9"], dtype=object),
                         adjectives=adjectives, non_constant_ix=np.array([2, 4, 7, 9]),
                         nonzero_indices=np.array([1, 2, 3]), colnamesX_nz=["f4", "f7", "f9"],
                         sorted_beta_ix=np.array([2, 0, 1]),
                         sorted_beta_val=np.array([-3.0, 2.0, 1.0]))
    conclusion(types.SimpleNamespace(catvar=[9], nameY="y"), ctx)
    assert capsys.readouterr().out.endswith(
        "identifies f9 ('blue': y ⬇), very low f4 (y ⬆), and high f7 (y ⬆) as the top 3 drivers"
        + ENDING + "\n")
