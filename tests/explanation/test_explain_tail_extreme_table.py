import numpy as np
import pytest

from quelm_free import QUELM
from quelm_free.explanation.context import ExplainContext
from quelm_free.explanation.extremes import (ExtremeSide, descriptor, extreme_table,
                                             joint_selection, other_factors_cell, side_texts)


def _texts(values):
    model = QUELM()
    return [model._smart_round_str(float(v), use_compact=False) for v in values]


@pytest.mark.parametrize("lead, second, k", [
    ([1.0] * 20, [1.0] * 20, 9),                   # the cap
    ([1.0] * 10, [1.0] * 10, 10),                  # the cap, then the single one left
    ([0.0] * 5, [0.0] * 5, 1),                     # nothing to explain: the first factor
    ([0.0, 0.0], [0.0, 0.0], 2),
    ([5.0, 4.0, 1.0, 0.0, 0.0], [10.0, 0, 0, 0, 0], 2),      # the second side reached first
    ([10.0, 0.1, 0.1, 0.1, 0.1], [1.0] * 5, 3),              # the second side needs 2.25 of 5
    ([10.0, 0.1, 0.1, 0.1, 0.1], None, 1),                   # one side alone
    # The running sums read the rounded texts: 0.45 + 0.45 reaches 0.9 of the total 1.0.
    ([0.446, 0.446, 0.054, 0.054], None, 2),
])
def test_joint_selection(lead, second, k):
    ix_sorted, taken = joint_selection(_texts(lead), None if second is None else _texts(second),
                                       lead, second, 0.9)
    assert taken == k
    assert list(np.abs(np.array(lead))[ix_sorted]) == sorted(np.abs(lead), reverse=True)


def test_selection_order_follows_the_leading_side():
    ix_sorted, k = joint_selection(_texts([0.1, -3.0, 2.0]), _texts([9.0, 0.0, 0.0]),
                                   [0.1, -3.0, 2.0], [9.0, 0.0, 0.0], 0.9)
    assert list(ix_sorted) == [1, 2, 0] and k == 3


@pytest.mark.parametrize("contributions, cell", [
    ([1.0, 1.0, 1.0, 1.0], "+2.00 (50%) 🟢"),
    ([0.0, 0.0, 0.0, 0.0], "0 🟡"),                     # 0 / 0: no share
    ([100.0, 100.0, 0.0009, 0.0], "+9.00e-04 (0%) 🟢"),  # a share below 0.5 %
    ([1.0, 1.0, -1.0, -0.5], "-1.50 (43%) 🔴"),
])
def test_other_factors_cell(contributions, cell):
    assert other_factors_cell(QUELM(), np.array(contributions), np.array([0, 1]),
                              np.array([2, 3]), "increase") == cell


def _side(model, ctx, label, extreme, contributions, values, truncated=False, untruncated=None):
    side = ExtremeSide(label, extreme, np.array([0]))
    side.present = True
    side.contributions = np.array(contributions, dtype=float)
    side.x_array_closest = np.array(values, dtype=object)
    side.delta = ctx.pred_model - extreme
    side.truncated, side.untruncated = truncated, untruncated
    if ctx.pred_truncated or truncated:
        requested = ctx.pred_UNtruncated if ctx.pred_truncated else ctx.pred_model
        side.delta_untruncated_float = requested - (untruncated if truncated else extreme)
        side.delta_untruncated = model._smart_round_str(side.delta_untruncated_float)
    side_texts(model, ctx, side)
    return side


def _table_ctx(p, low=None, high=None, aim="increase", mode="report", pred=5.0, values=None,
               pred_truncated=False, pred_UNtruncated=None, catvar=None, cat_cols=(),
               decoded=1):
    """A context with the lowest and highest sides given as (extreme, contributions, values)."""
    model = QUELM()
    model.catvar = catvar
    x_array = np.array(values if values is not None else [float(j) for j in range(p)],
                       dtype=object)
    ctx = ExplainContext(
        p=p, aim=aim, mode=mode, prop_explained=0.9, pred_model=pred,
        pred_truncated=pred_truncated, pred_UNtruncated=pred_UNtruncated, x_array=x_array,
        colnamesX_noInt=np.array([f"x{j}" for j in range(p)], dtype=object),
        orig_val_list_noPred=["missing" if v is None else model._smart_round_str(v)
                              for v in x_array],
        intro_sec4="🔹" if mode == "summary" else "Summary:", cat_cols=list(cat_cols),
        num_decoded_levels_to_report=decoded)
    absent = ExtremeSide("lowest", 0.0, np.array([0]))
    ctx.lowest = _side(model, ctx, "lowest", *low) if low else absent
    ctx.highest = _side(model, ctx, "highest", *high) if high else \
        ExtremeSide("highest", 0.0, np.array([0]))
    return model, ctx


def _lines(out):
    return [line for line in out.split("\n") if line]


def test_both_sides_with_the_cap_and_the_other_factors(capsys):
    p = 20
    model, ctx = _table_ctx(p, low=(1.0, [0.2] * p, [0.0] * p), high=(9.0, [-0.2] * p, [100.0] * p),
                            mode="report")
    extreme_table(model, ctx)
    out = capsys.readouterr().out
    df = ctx.extreme_profiles_df
    assert _lines(out)[0].split() == ["∆Prediction", "Low", "Requested", "High", "∆Prediction"]
    assert out.startswith("\n" + df.to_string() + "\n")
    assert len(df) == 9 + 2 and list(df.index[-2:]) == ["11 other factors", "Prediction"]
    others = df.loc["11 other factors"].tolist()
    assert others == ["+2.20 (55%) 🟢", "", "", "", "-2.20 (55%) 🔴"]
    assert df.loc["Prediction"].tolist() == ["+4.00 🟢", "1.00", "5.00", "9.00", "-4.00 🔴"]
    # The aimed extreme is the highest: every shown factor holds the prediction back.
    assert _lines(out)[-1] == ("Summary: Compared to the profile with the highest prediction, the "
                               "combination of " + ", ".join(f"lower x{j}" for j in range(8))
                               + ", and lower x8 reduced your prediction by 1.80.")


def test_ten_features_stopped_by_the_cap_show_every_factor():
    model, ctx = _table_ctx(10, low=(1.0, [0.3] * 10, [0.0] * 10),
                            high=(9.0, [0.3] * 10, [0.0] * 10), mode="summary")
    extreme_table(model, ctx)
    assert list(ctx.extreme_profiles_df.index) == [f"x{j}" for j in range(10)] + ["Prediction"]


def test_all_zero_contributions_show_no_share():
    model, ctx = _table_ctx(3, low=(5.0, [0.0] * 3, [0.0, 1.0, 2.0]),
                            high=(5.0, [0.0] * 3, [0.0, 1.0, 2.0]), mode="summary")
    extreme_table(model, ctx)
    df = ctx.extreme_profiles_df
    assert list(df.index) == ["x0", "2 other factors", "Prediction"]
    assert df.loc["2 other factors"].tolist() == ["0 🟡", "", "", "", "0 🟡"]


@pytest.mark.parametrize("sides, columns", [
    (dict(high=(9.0, [-1.0, 0.0], [1.0, 1.0])), ["Requested", "High", "∆Prediction"]),
    (dict(low=(1.0, [1.0, 0.0], [1.0, 1.0])), ["∆Prediction", "Low", "Requested"]),
])
def test_one_side_alone(capsys, sides, columns):
    model, ctx = _table_ctx(2, **sides)
    extreme_table(model, ctx)
    assert list(ctx.extreme_profiles_df.columns) == columns
    assert _lines(capsys.readouterr().out)[0].split() == columns


def test_neither_side_prints_nothing(capsys):
    model, ctx = _table_ctx(2)
    extreme_table(model, ctx)
    assert capsys.readouterr().out == ""


def test_untruncated_row_when_only_the_highest_is_truncated():
    model, ctx = _table_ctx(1, low=(1.0, [4.0], [0.0]), high=(9.0, [-4.0], [2.0], True, 9.5),
                            mode="summary")
    extreme_table(model, ctx)
    df = ctx.extreme_profiles_df
    assert list(df.index) == ["x0", "Prediction", "Prediction (w/o truncation)"]
    assert df.loc["Prediction (w/o truncation)"].tolist() == [
        "+4.00 🟢", "1.00", "5.00", "9.50", "-4.50 🔴"]


def test_untruncated_row_when_the_prediction_is_truncated():
    model, ctx = _table_ctx(1, low=(1.0, [4.0], [0.0]), high=(9.0, [-4.0], [2.0]),
                            pred_truncated=True, pred_UNtruncated=5.5, mode="summary")
    extreme_table(model, ctx)
    assert ctx.extreme_profiles_df.loc["Prediction (w/o truncation)"].tolist() == [
        "+4.50 🟢", "1.00", "5.50", "9.00", "-3.50 🔴"]


@pytest.mark.parametrize("case, sentence", [
    (dict(high=(9.0, [-3.0, 0.0, 0.0], [1.0, 0.0, 0.0])),
     "Summary: Compared to the profile with the highest prediction, lower x0 reduced your "
     "prediction by 3.00."),
    (dict(high=(9.0, [-3.0, -1.0, 0.5], [1.0, 2.0, 1.0])),
     "Summary: Compared to the profile with the highest prediction, lower x0 and lower x1 "
     "reduced your prediction by 4.00."),
    (dict(high=(5.0, [-3.0, 3.0, 0.0], [1.0, 0.0, 0.0])),
     "Your requested profile already achieves the highest prediction."),
    (dict(low=(1.0, [3.0, 0.5, 0.5], [None, 1.0, 3.0]), aim="decrease",
          values=[0.0, None, 1.0]),
     "Summary: Compared to the profile with the lowest prediction, the combination of not "
     "missing x0, missing x1, and lower x2 increased your prediction by 4.00."),
    (dict(low=(1.0, [3.0, 1.0, 0.0], ["A", "B", 0.0]), aim="decrease", values=["B", "B", 1.0],
          catvar=[0, 1], cat_cols=["x0", "x1"]),
     "Summary: Compared to the profile with the lowest prediction, x0 being 'B' (instead of "
     "'A') and the same value of x1 increased your prediction by 4.00."),
])
def test_closing_sentence(capsys, case, sentence):
    model, ctx = _table_ctx(3, mode="summary" if "mode" in case else "report", **case)
    capsys.readouterr()
    extreme_table(model, ctx)
    assert capsys.readouterr().out.endswith("\n\n" + sentence + "\n")


@pytest.mark.parametrize("case", [
    dict(high=(9.0, [1.0, 0.0, 0.0], [0.0, 0.0, 0.0])),        # nothing holds it back
    dict(low=(1.0, [1.0, 0.0, 0.0], [0.0, 0.0, 0.0])),         # the aimed side is absent
])
def test_no_sentence(capsys, case):
    model, ctx = _table_ctx(3, mode="summary", **case)
    extreme_table(model, ctx)
    out = capsys.readouterr().out
    assert "Compared to" not in out and "already achieves" not in out


@pytest.mark.parametrize("decoded, opening", [(0, "\n\n🔹 Compared"), (2, "\n🔹 Compared")])
def test_summary_sentence(capsys, decoded, opening):
    model, ctx = _table_ctx(1, high=(9.0, [-4.0], [2.0]), mode="summary", decoded=decoded)
    extreme_table(model, ctx)
    assert capsys.readouterr().out == opening + (" to the profile with the highest prediction, "
                                                 "lower x0 reduced your prediction by 4.00.\n")


@pytest.mark.parametrize("orig_val, closest, text", [
    (np.nan, 1.0, "missing f"), (1.0, None, "not missing f"),
    (2.0, 1.0, "higher f"), (1.0, 2.0, "lower f"), (1.0, 1.0, "the same f"),
])
def test_descriptor(orig_val, closest, text):
    assert descriptor(QUELM(), "f", orig_val, closest, []) == text
