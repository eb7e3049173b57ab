"""`QUELM.compare`: the report on two profiles, section by section."""
import numpy as np

from quelm_free.comparison.attribution import attribution_section
from quelm_free.comparison.context import CompareContext
from quelm_free.comparison.detailed import detailed_sections
from quelm_free.comparison.differences import differences_section
from quelm_free.comparison.drivers import drivers_section
from quelm_free.comparison.intake import check_arguments, intake, print_title
from quelm_free.comparison.leaves import leaves_section
from quelm_free.comparison.narrative import narrative_section
from quelm_free.comparison.similarity import similarity_section
from quelm_free.explanation.opening import print_unseen_notices
from quelm_free.fitted import check_fitted


def compare(self, x1, x2, mode="report", prop_explained=1.0, filename=None, rnd=2):
    """Print a report comparing two profiles and their predictions.

    Parameters
    ----------
    x1, x2 : array-like, Series or one-row DataFrame
        The two profiles, one value per training feature, in training column
        order (categorical values unencoded, missing values allowed). A
        one-feature model also takes single values.
    mode : {"summary", "report", "detailed"}, any letter case, default "report"
        "summary" prints an executive summary and draws nothing; "detailed"
        adds the root-to-leaf paths, leaf coefficients, an effect bar chart
        and SHAP waterfall plots.
    prop_explained : float, default 1.0
        Share of the total difference (or SHAP value) the listed features are
        to account for.
    filename : str or None, default None
        Middle part of the chart file names; today's date when None.
    rnd : int, default 2
        Decimals of the thresholds in the path conditions (0 to 100).

    Raises
    ------
    TypeError
        For an argument of the wrong kind (a `mode` that is not text, a
        `prop_explained` that is not a real number, an `rnd` that is not a
        whole number, a `filename` that is not text), named in the message.
    ValueError
        For an unknown `mode`, a NaN `prop_explained`, an `rnd` outside 0 to
        100, an unusable file name, or profiles that cannot be compared
        (identical ones, missing cells counting as equal, included).
    NotFittedError
        When the estimator has no model yet (a ValueError and an AttributeError).
    """
    check_fitted(self)
    ctx = CompareContext()
    ctx.mode, prop_explained = check_arguments(self, mode, prop_explained, filename, rnd)
    intake(self, ctx, x1, x2)
    print_title(ctx)
    # One notice per category either profile holds that training never saw.
    print_unseen_notices(self, np.vstack([ctx.x1_array, ctx.x2_array]))
    similarity_section(self, ctx)
    differences_section(self, ctx, prop_explained, filename)
    leaves_section(self, ctx)
    attributed = attribution_section(self, ctx, prop_explained)
    if attributed:
        narrative_section(self, ctx)
    drivers_section(self, ctx, prop_explained, filename)
    detailed_sections(self, ctx, filename, rnd, attributed)
