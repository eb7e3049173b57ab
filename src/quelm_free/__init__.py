"""quelm_free: regression trees whose leaves hold relaxed-lasso linear models.

Importing the package switches standard output to UTF-8 when the stream
allows it, imports the numeric and plotting libraries the estimator relies on,
silences three warning categories for the whole process and defines the public
names. It prints nothing, chooses no plotting backend and leaves the logging
configuration as it found it.
"""
import sys

if hasattr(sys.stdout, "reconfigure"):
    sys.stdout.reconfigure(encoding="utf-8")

import numpy as np
import pandas as pd
import scipy.stats as st
from scipy.stats import ttest_rel
from scipy import interpolate, sparse
import matplotlib.patches as mpatches
from matplotlib.ticker import FuncFormatter, ScalarFormatter
import matplotlib.pyplot as plt
import matplotlib.image as mpimg
import matplotlib as mpl
from matplotlib import colors
from sklearn.model_selection import KFold, TimeSeriesSplit, check_cv
from sklearn.exceptions import ConvergenceWarning
from sklearn.linear_model import ElasticNetCV, ElasticNet, LassoCV, LogisticRegression, lasso_path
from sklearn.linear_model._coordinate_descent import _set_order
from sklearn.linear_model._base import _pre_fit, _preprocess_data
from sklearn.preprocessing import RobustScaler, StandardScaler, MinMaxScaler, TargetEncoder
from sklearn.utils import as_float_array, check_array
from sklearn.utils.validation import validate_data
from sklearn.utils.extmath import safe_sparse_dot
from statsmodels.distributions.empirical_distribution import ECDF
from statsmodels.tsa.stattools import adfuller, kpss
from statsmodels.tools.sm_exceptions import InterpolationWarning
import shap
import logging


def _import_pyale():
    # PyALE configures the root logger when it is imported; the package must
    # leave logging as the caller set it up, so its state is put back.
    root = logging.getLogger()
    level, handlers = root.level, list(root.handlers)
    try:
        from PyALE import ale
    finally:
        for handler in list(root.handlers):
            if handler not in handlers:
                root.removeHandler(handler)
        root.setLevel(level)
    return ale


ale = _import_pyale()
from joblib import Parallel, delayed
from warnings import simplefilter
import pydot
import shutil
import time
import datetime
import warnings

warnings.filterwarnings("ignore", category=FutureWarning)
warnings.filterwarnings("ignore", category=DeprecationWarning)
warnings.filterwarnings("ignore", category=UserWarning)

# Importing the runtime policy hands the engine its LAPACK and BLAS kernels.
from quelm_free import runtime  # noqa: F401
from quelm_free.node import Node
from quelm_free.encoding import TargetEncoderWrapper
from quelm_free.estimator import QUELM
from quelm_free.relaxed_lasso import (
    _check_copy_and_writeable,
    _alpha_grid,
    _relasso_path_residues,
    relasso_path,
    RelaxedLasso,
    RelaxedLassoCV2,
)
# The constructor decorator, or its stand-in on releases that no longer ship it.
from quelm_free.relaxed_lasso.estimators import _deprecate_positional_args

__version__ = "2.1.4"

__all__ = [
    "Node",
    "TargetEncoderWrapper",
    "QUELM",
    "relasso_path",
    "RelaxedLasso",
    "RelaxedLassoCV2",
]
