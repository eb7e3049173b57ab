"""quelm_free: regression trees whose leaves hold relaxed-lasso linear models.

Importing the package switches standard output to UTF-8 when the stream
allows it, imports the numeric libraries the estimator relies on, silences
three warning categories for the whole process and defines the public names.
It prints nothing, chooses no plotting backend and leaves the logging
configuration as it found it. The plotting, explanation and time-series
libraries (Matplotlib's pyplot, plotly, shap, statsmodels, PyALE, IPython) are
imported by the methods that use them, when they first run.
"""
import sys

if hasattr(sys.stdout, "reconfigure"):
    sys.stdout.reconfigure(encoding="utf-8")

import numpy as np
import pandas as pd
import scipy.stats as st
from scipy.stats import ttest_rel
from scipy import interpolate, sparse
from sklearn.model_selection import KFold, TimeSeriesSplit, check_cv
from sklearn.exceptions import ConvergenceWarning
from sklearn.linear_model import ElasticNetCV, ElasticNet, LassoCV, LogisticRegression, lasso_path
from sklearn.linear_model._coordinate_descent import _set_order
from sklearn.linear_model._base import _pre_fit, _preprocess_data
from sklearn.preprocessing import RobustScaler, StandardScaler, MinMaxScaler, TargetEncoder
from sklearn.utils import as_float_array, check_array
from sklearn.utils.validation import validate_data
from sklearn.utils.extmath import safe_sparse_dot
import logging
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

# Names the package has always bound for the libraries it uses. Those of the
# heavy libraries are imported when first asked for, not with the package.
_LATER = {
    "mpatches": ("matplotlib.patches", None),
    "FuncFormatter": ("matplotlib.ticker", "FuncFormatter"),
    "ScalarFormatter": ("matplotlib.ticker", "ScalarFormatter"),
    "plt": ("matplotlib.pyplot", None),
    "mpimg": ("matplotlib.image", None),
    "mpl": ("matplotlib", None),
    "colors": ("matplotlib.colors", None),
    "ECDF": ("statsmodels.distributions.empirical_distribution", "ECDF"),
    "adfuller": ("statsmodels.tsa.stattools", "adfuller"),
    "kpss": ("statsmodels.tsa.stattools", "kpss"),
    "InterpolationWarning": ("statsmodels.tools.sm_exceptions", "InterpolationWarning"),
    "shap": ("shap", None),
    "ale": ("PyALE", "ale"),
}


def __getattr__(name):
    if name not in _LATER:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    from quelm_free.libraries import load

    module_name, attribute = _LATER[name]
    module = load(module_name)
    return module if attribute is None else getattr(module, attribute)
