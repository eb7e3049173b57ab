"""Variable importance: permutation, ghost-variable and marginal scores."""
from quelm_free.importance.axis_format import format_axis_with_sci
from quelm_free.importance.ghost import _get_categ_predic
from quelm_free.importance.ghost_report import varImp
from quelm_free.importance.marginal import varImpMarg
from quelm_free.importance.permutation import _get_Perm_raw_imp, varImpPerm

__all__ = ["format_axis_with_sci", "_get_categ_predic", "varImp", "varImpMarg",
           "_get_Perm_raw_imp", "varImpPerm"]
