"""`QUELM.explain`: the report on one prediction, section by section.

The sections, in report order, and the modules that hold them:

    query           check_arguments, prepare_query: the arguments, the prediction
                    and the forms of the profile
    opening         report_opening; shap_attribution, select_key_factors,
                    key_factors (or skip_shap when SHAP does not run)
    closest         closest_profile, closest_report
    decision_path   decision_path
    leaf_factors    leaf_factors
    leaf_narrative  leaf_narrative
    extremes        extremes, extreme_table
    conclusion      conclusion

`wording`, `pies` and `walks` serve several sections; `context` documents the
values the sections hand on.
"""
from quelm_free.contributions import shap_runs
from quelm_free.explanation.closest import closest_profile, closest_report
from quelm_free.explanation.conclusion import conclusion
from quelm_free.explanation.decision_path import decision_path
from quelm_free.explanation.extremes import extreme_table, extremes
from quelm_free.explanation.leaf_factors import leaf_factors
from quelm_free.explanation.leaf_narrative import leaf_narrative
from quelm_free.explanation.opening import (key_factors, report_opening, select_key_factors,
                                            shap_attribution, skip_shap)
from quelm_free.explanation.query import check_arguments, prepare_query
from quelm_free.fitted import check_fitted


def explain(self, x_original, aim="auto", mode="report", prop_explained=0.9, pred=None,
            actual=None, filename=None, rnd=2):
    """Print a report on why the model predicts what it predicts for one profile.

    Parameters
    ----------
    x_original : Series, 1-D array, one-row DataFrame or 1 x p array
        The profile, in training column order; categorical columns hold their
        categories; missing values allowed. A one-feature model also takes a
        single value.
    aim : {"auto", "increase", "decrease"}, any letter case, default "auto"
        The direction the caller wants the target to move; only wording and
        colour marks depend on it. "auto" compares the prediction with the
        median training prediction.
    mode : {"summary", "report", "detailed"}, any letter case, default "report"
        How much is printed and drawn.
    prop_explained : float, default 0.9
        Share of the total absolute contribution the named factors must cover.
    pred : float or None
        A prediction the caller already has (a one-element array or list
        counts as its number); it must equal the model's exactly.
    actual : float or None
        The observed target of the profile, if known; a finite number (a
        one-element array or list counts as its number).
    filename : str or None
        Middle part of the chart file names; None uses today's date.
    rnd : int, default 2
        Decimals of the SHAP table and of the path thresholds (0 to 100).

    Raises
    ------
    TypeError
        For an argument of the wrong kind, named in the message.
    ValueError
        For an argument of a wrong value (an unknown aim or mode, a NaN
        `prop_explained`, an `rnd` outside 0 to 100, a NaN or infinite
        `actual`, a file name that is not usable), or a profile that cannot be
        explained; all before anything is printed.
    NotFittedError
        When the estimator has no model yet (a ValueError and an AttributeError).

    Returns
    -------
    None
        The text of the SHAP table is kept in `SHAP_table`.
    """
    check_fitted(self)
    ctx = check_arguments(self, x_original, aim, mode, prop_explained, pred, actual, filename,
                          rnd)
    prepare_query(self, ctx)
    report_opening(self, ctx)
    if shap_runs(ctx.p):
        shap_attribution(self, ctx)
        select_key_factors(self, ctx)
        key_factors(self, ctx)
    else:
        skip_shap(ctx)
    closest_profile(self, ctx)
    closest_report(self, ctx)
    run_tail(self, ctx)
    return None


def run_tail(self, ctx):
    """Decision path, leaf model, extreme profiles and conclusion, in report order."""
    decision_path(self, ctx)
    leaf_factors(self, ctx)
    leaf_narrative(self, ctx)
    extremes(self, ctx)
    extreme_table(self, ctx)
    conclusion(self, ctx)
