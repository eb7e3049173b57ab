"""Explanation of single predictions and the walks, marks and charts that serve it."""
from quelm_free.explanation.explain import explain
from quelm_free.explanation.factors import _select_explained_factors
from quelm_free.explanation.truncation import _truncation_note

__all__ = ["explain", "_select_explained_factors", "_truncation_note"]
