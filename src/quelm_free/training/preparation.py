"""Data preparation: categorical and missing-value reports, the target encoder,
the training matrix, fill values and the root scaler."""
import warnings

import numpy as np
import pandas as pd
from sklearn.exceptions import ConvergenceWarning

from quelm_free.encoding import TargetEncoderWrapper


class _PreparedData:
    """The matrices every model of one training call works on.

    ``X_noNAs_LM`` (the features with missing values filled),
    ``dataset_noNAs`` (the same with the target) and ``X_noNAs_LM_scaled``
    serve only a depth-0 model. When scaling makes ``X_noNAs_LM_scaled`` a
    matrix of its own, the filled features are not held past preparation:
    ``refill`` rebuilds them the first time either is read, and
    ``X_noNAs_LM`` is then a view of ``dataset_noNAs``. A tree model lets the
    scaled matrix go too (`release_root_matrices`); it is made again, to the
    same bits, from the filled features and the fitted scaler when read.
    """

    def __init__(self, dataset, X_noNAs_LM, X_noNAs_LM_scaled, scaler, Y_copy, refill=None):
        self.dataset = dataset
        self.scaler = scaler
        self.Y_copy = Y_copy
        self._X_noNAs_LM = X_noNAs_LM
        self._X_noNAs_LM_scaled = X_noNAs_LM_scaled
        self._dataset_noNAs = None
        self._refill = refill

    @property
    def X_noNAs_LM(self):
        if self._X_noNAs_LM is None:
            # A view of the filled matrix with the target: one copy serves both.
            self._X_noNAs_LM = self.dataset_noNAs[:, :-1]
        return self._X_noNAs_LM

    @property
    def dataset_noNAs(self):
        if self._dataset_noNAs is None:
            X = self._X_noNAs_LM if self._X_noNAs_LM is not None else self._refill()
            self._dataset_noNAs = np.hstack((X, self.dataset[:, -1:]))
        return self._dataset_noNAs

    @property
    def X_noNAs_LM_scaled(self):
        if self._X_noNAs_LM_scaled is None:
            filled = self._X_noNAs_LM if self._X_noNAs_LM is not None else self._refill()
            self._X_noNAs_LM_scaled = self.scaler.transform(filled)
        return self._X_noNAs_LM_scaled

    def release_root_matrices(self):
        """Let the scaled root matrix go while a tree is grown, when scaling
        made it a matrix of its own (it is made again when read)."""
        if self.scaler is not None:
            self._X_noNAs_LM_scaled = None


def _print_categorical_report(self, catvar):
    cat_cols = [self.colnamesX[j] for j in catvar]
    num_categ = len(cat_cols)
    if num_categ < 6:
        print("  - Categorical features:")
        for name in cat_cols:
            print(f"    - {name}")
    elif num_categ <= 10:
        print(f"  - Categorical features at indices: {list(catvar)}")
    else:
        print(f"  - Number of categorical features: {num_categ}")
    return cat_cols


def _report_missing_values(self, X, X_copy, n, p, NAs_by_feat, NAs, catvar):
    """Print the missing-value report, store ``df_NAs`` and make the missing
    entries of categorical columns a category of their own in ``X_copy``."""
    if not NAs > 0:
        print("  - Number of missing values: 0")
        return
    with_missing = [j for j in range(p) if NAs_by_feat[j] > 0]
    categorical = set(catvar) if catvar is not None else set()
    categ_with_missing = [j for j in with_missing if j in categorical]
    numeric_with_missing = [j for j in with_missing if j not in categorical]
    print(f"  Caution: {int(NAs)} missing values ({round(NAs / (n * p) * 100, 1)}%) found. "
          "Missing values by feature:")
    df_NAs = pd.DataFrame(
        {"# missing": NAs_by_feat.astype(int), "% missing": np.round(NAs_by_feat / n * 100, 2)},
        index=self.colnamesX,
    )
    print("\n".join("  " + line for line in df_NAs.to_string().split("\n")))
    print()
    print("  Note: missing values are preserved during split search to learn from missingness "
          "itself.")
    if categ_with_missing:
        print("  - If categorical, they are treated as a separate category.")
    if numeric_with_missing:
        print(f"  - If numeric, they are {self.NA_method}-imputed in the leaves.")
    for j in catvar or []:
        if NAs_by_feat[j] > 0:
            missing = X.iloc[:, j].isna().to_numpy()
            column = X_copy.iloc[:, j].astype(object)
            column[missing] = "NaN"
            X_copy.isetitem(j, column)
    self.df_NAs = df_NAs


def _training_matrix(self, X_copy, Y_copy, cat_cols):
    if cat_cols is not None:
        encoder = TargetEncoderWrapper(cat_cols)
        encoder.fit(X_copy, Y_copy)
        self.fitted_encoder = encoder
        X_train_encoded = encoder.transform(X_copy)
        features = np.asarray(X_train_encoded, dtype=np.float64)
    else:
        features = X_copy.to_numpy(dtype=np.float64)
    target = Y_copy.to_numpy(dtype=np.float64).reshape(-1, 1)
    return np.hstack((features, target)), Y_copy.to_frame()


def _largest_category_share(encoded):
    """Share of the rows that hold the most frequent encoded value of a column."""
    _, counts = np.unique(encoded, return_counts=True)
    return counts.max() / encoded.size


def _switch_scaling(self, X_noNAs_LM, n, p, catvar):
    if n <= p + 1:
        self.scaling = "stds"
    if catvar is None or self.Ymin_root == self.Ymax_root:
        # A constant target encodes every category alike: its columns say
        # nothing of how the categories are spread, and its model uses none.
        return
    zero_iqr = []
    for j in catvar:
        q25, q75 = np.percentile(X_noNAs_LM[:, j], [25, 75])
        if q25 == q75:
            share = _largest_category_share(X_noNAs_LM[:, j])
            print(f"  ℹ️ High imbalance: {share * 100:.0f}% of values in categorical variable "
                  f"'{self.colnamesX[j]}' (index {j}) belong to a single category.")
            zero_iqr.append(j)
    if zero_iqr and self.scaling == "robs":
        print("  ℹ️ Switching to standard scaling to avoid incorrect scaling caused by zero IQR "
              "fallback in robust scaler.")
        self.scaling = "stds"


def _prepare_data(self, X, n, p, catvar, options):
    """Report categorical columns and missing values, encode, and build the
    training matrix, the fill values and the scaled root data."""
    cat_cols = _print_categorical_report(self, catvar) if catvar is not None else None
    X_copy = options.X_copy
    _report_missing_values(self, X, X_copy, n, p, options.NAs_by_feat, options.NAs, catvar)
    dataset, Y_copy = _training_matrix(self, X_copy, options.Y_copy, cat_cols)
    self.stat_vals = self._get_col_stat(dataset[:, :-1], stat=self.NA_method)

    def refill():
        return np.asarray(self._fill_NAs(dataset[:, :-1].copy()), dtype=np.float64)

    X_noNAs_LM = refill()
    self.root_nc_ix = self._non_constant_cols(X_noNAs_LM)
    warnings.simplefilter("ignore", ConvergenceWarning)
    _switch_scaling(self, X_noNAs_LM, n, p, catvar)
    scaler = self._scale_X(X_noNAs_LM)
    X_noNAs_LM_scaled = scaler.transform(X_noNAs_LM) if scaler is not None else X_noNAs_LM
    self.scaler_root = scaler
    if scaler is not None:
        X_noNAs_LM = None
    return _PreparedData(dataset, X_noNAs_LM, X_noNAs_LM_scaled, scaler, Y_copy, refill)
