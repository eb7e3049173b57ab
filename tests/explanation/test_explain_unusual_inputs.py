import matplotlib.cbook
import matplotlib.figure
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

from quelm_free import QUELM


@pytest.fixture(scope="module")
def constant():
    rng = np.random.default_rng(3)
    X = pd.DataFrame(rng.normal(size=(80, 4)), columns=list("abcd"))
    model = QUELM(max_depth=0)
    model.fit(X, pd.Series(np.full(80, 152.133), name="y"), CV="none", verboseCV=0)
    return model, X


def test_model_that_ignores_every_feature_names_no_driver(constant, capsys, tmp_path):
    model, X = constant
    capsys.readouterr()
    model.explain(X.iloc[0], mode="report", filename="c")
    out = capsys.readouterr().out
    assert "most influential factors" not in out
    assert "\nSummary: This prediction (152) is equal to the average (152).\n" in out
    assert out.endswith("\nQUELM™ identifies no clearly dominant factors.\n")
    assert model.SHAP_table.splitlines()[1].split()[2:] == ["0.0"] * 4
    assert not (tmp_path / "Pie_chart_c.png").exists()


def test_detailed_mode_leaves_the_callers_figure_alone(linear):
    model, X = linear
    fig, ax = plt.subplots()
    try:
        ax.plot([1, 2, 3])
        ax.set_title("mine")
        model.explain(X.iloc[1], mode="detailed", filename="own")
        assert plt.fignum_exists(fig.number) and plt.gcf() is fig
        assert fig.axes == [ax] and ax.get_title() == "mine" and len(ax.lines) == 1
    finally:
        plt.close(fig)


def test_unseen_category_is_noticed_once_under_the_title(mixed, capsys):
    model, X = mixed
    x = X.iloc[0].copy()
    x["c"] = "violet"
    notice = ("ℹ️ Notice: c = 'violet' was not seen in training; it is encoded as the training "
              "rows' mean target.")
    for mode, title in (("report", "🗂 QUELM™ Prediction Report"),
                        ("summary", "📋 QUELM™ Prediction Executive Summary")):
        model.explain(x, mode=mode)
        out = capsys.readouterr().out
        assert out.startswith(f"\n{title}\n{'=' * len(title)}\n\n{notice}\n\n")
        assert out.count("Notice") == 1
    model.explain(x, mode="report")
    assert f"📈 Predicted y: {model._smart_round_str(model.predict(x))} (" in \
        capsys.readouterr().out
    model.explain(X.iloc[0], mode="summary")
    assert "Notice" not in capsys.readouterr().out


def test_names_holding_mathtext_are_drawn_as_they_stand(monkeypatch, tmp_path):
    rng = np.random.default_rng(4)
    name = "bad $^{$ name"
    X = pd.DataFrame(rng.normal(size=(60, 3)), columns=[name, "b", "c"])
    model = QUELM(max_depth=0)
    model.fit(X, pd.Series(3 * X[name] + X["b"], name="y"), CV="none", verboseCV=0)
    saved = {}
    original = matplotlib.figure.Figure.savefig

    def savefig(fig, fname, *args, **kwargs):
        saved[str(fname)] = [t.get_text() for t in fig.findobj(matplotlib.text.Text)]
        return original(fig, fname, *args, **kwargs)

    monkeypatch.setattr(matplotlib.figure.Figure, "savefig", savefig)
    model.explain(X.iloc[0], mode="detailed", filename="m")
    assert sorted(saved) == ["Pie_chart_m.png", "Waterfall_plot_m.png"]
    for texts in saved.values():
        shown = [t for t in texts if "bad" in t]
        assert shown and all(r"bad \$^{\$ name" in t for t in shown)
        assert not any(matplotlib.cbook.is_math_text(t) for t in shown)


def test_depth0_model_with_a_column_that_varies_only_through_missing_values(capsys, tmp_path,
                                                                          monkeypatch):
    # Once filled the column is constant: the root model gives it a slope of 0
    # among one slope per feature, which the reports read as they are.
    monkeypatch.chdir(tmp_path)
    rng = np.random.default_rng(0)
    X = pd.DataFrame({"a": rng.normal(size=200), "b": rng.normal(size=200),
                      "c": np.where(rng.random(200) < 0.1, np.nan, 1.0)})
    model = QUELM(max_depth=0)
    model.fit(X, 2 * X["a"] + rng.normal(size=200), CV="none", verboseCV=0)
    model.explain(X.iloc[0], mode="summary")
    model.compare(X.iloc[0], X.iloc[1], mode="summary")
    out = capsys.readouterr().out
    assert "Prediction Executive Summary" in out and "Comparison Executive Summary" in out
