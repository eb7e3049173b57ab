"""Prediction: routing rows to leaf models and the truncation cascade.

The walk of every row runs in the engine's batch predictor
(`_engine.predict_flat_tree`); these modules prepare rows, flatten the tree
and print the console lines of the public prediction.
"""
from quelm_free.prediction.batch import _predict2, predict
from quelm_free.prediction.query import _align_query
from quelm_free.prediction.walkers import _make_prediction, _make_prediction2

__all__ = ["_make_prediction", "_make_prediction2", "predict", "_predict2", "_align_query"]
