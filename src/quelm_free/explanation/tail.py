"""The sections of the report after the closest profile."""
from quelm_free.explanation.conclusion import conclusion
from quelm_free.explanation.decision_path import decision_path
from quelm_free.explanation.extreme_table import extreme_table
from quelm_free.explanation.extremes import extremes
from quelm_free.explanation.leaf_factors import leaf_factors
from quelm_free.explanation.leaf_narrative import leaf_narrative


def run_tail(self, ctx):
    """Decision path, leaf model, extreme profiles and conclusion, in report order."""
    decision_path(self, ctx)
    leaf_factors(self, ctx)
    leaf_narrative(self, ctx)
    extremes(self, ctx)
    extreme_table(self, ctx)
    conclusion(self, ctx)
