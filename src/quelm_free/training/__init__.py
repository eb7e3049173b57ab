"""Training driver: `QUELM.fit` from raw tables to a fitted model."""
from quelm_free.training.fit import fit
from quelm_free.training.report import _get_r2_emoji
from quelm_free.training.root_model import _generate_rootNode
from quelm_free.training.settings import __setattr__, _check_settings, random_state

__all__ = ["__setattr__", "_check_settings", "random_state", "_generate_rootNode", "fit",
           "_get_r2_emoji"]
