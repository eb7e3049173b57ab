"""`QUELM.compare`: the report on two profiles, section by section."""
import types

from quelm_free.comparison.attribution import attribution_section
from quelm_free.comparison.detailed import detailed_sections
from quelm_free.comparison.differences import differences_section
from quelm_free.comparison.drivers import drivers_section
from quelm_free.comparison.intake import check_arguments, intake, print_title
from quelm_free.comparison.leaves import leaves_section
from quelm_free.comparison.narrative import narrative_section
from quelm_free.comparison.similarity import similarity_section


def compare(self, x1, x2, mode="report", prop_explained=1.0, filename=None, rnd=2):
    """Print a report comparing two profiles and their predictions.

    Parameters
    ----------
    x1, x2 : array-like, Series or one-row DataFrame
        The two profiles, one value per training feature, in training column
        order (categorical values unencoded, missing values allowed).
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
        Decimals of the thresholds in the path conditions.
    """
    st = types.SimpleNamespace()
    st.mode = check_arguments(self, mode, prop_explained, filename, rnd)
    intake(self, st, x1, x2)
    print_title(st)
    similarity_section(self, st)
    differences_section(self, st, prop_explained, filename)
    leaves_section(self, st)
    attributed = attribution_section(self, st, prop_explained)
    if attributed:
        narrative_section(self, st)
    drivers_section(self, st, prop_explained, filename)
    detailed_sections(self, st, filename, rnd, attributed)
