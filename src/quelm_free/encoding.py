"""Categorical target encoding and the encoded training and query rows."""
import numbers

import numpy as np
import pandas as pd
from sklearn.preprocessing import TargetEncoder

from quelm_free.helpers import _holds_text, read_cell

# The category that every missing categorical entry belongs to.
MISSING_CATEGORY = "NaN"


def _category_text(value):
    """The category a single entry belongs to, as text.

    Categories are compared as text so that one column can mix codes and
    labels, and so that a code reads the same whether it arrives as an
    integer, as a float (a matrix holding NaN elsewhere) or as an object:
    whole numbers are written without a decimal part (1, 1.0 and True all
    give "1"). Every missing entry (NaN, None, NA) is the category "NaN".
    """
    if isinstance(value, str):
        return value
    if isinstance(value, (bool, np.bool_)):
        return str(int(value))
    if not isinstance(value, numbers.Integral):
        # A decimal or a fraction names the category of the float it stands
        # for; integers keep every digit.
        value = read_cell(value)
    try:
        if pd.isna(value):
            return MISSING_CATEGORY
    except (TypeError, ValueError):
        pass
    if isinstance(value, numbers.Integral):
        return str(int(value))
    if isinstance(value, numbers.Real):
        value = float(value)
        return str(int(value)) if value.is_integer() else repr(value)
    return str(value)


def _category_column(values):
    """An (n, 1) object matrix of category texts, as the encoders take it."""
    values = np.asarray(values, dtype=object).ravel()
    return np.array([_category_text(v) for v in values], dtype=object).reshape(-1, 1)


class TargetEncoderWrapper:
    """One continuous-target encoder per categorical column.

    Columns are found by name when fitting and addressed by the recorded
    positions when transforming, so every table, matrix or row given to
    `transform` must have the fitting table's columns in its order.

    The encoders are scikit-learn's `TargetEncoder` as installed, used through
    `fit`, `transform`, `categories_` and `encodings_` only: the encodings are
    the smoothed category means of all training rows (no cross-fitting, which
    only `fit_transform` does), an unknown category gets the target mean.
    Releases 1.8 to 1.10 compute them alike.

    Parameters
    ----------
    cat_cols : sequence of str
        Names of the categorical columns.

    Attributes
    ----------
    cat_col_indices : dict
        Name -> position of the column in the fitting table.
    encoders : dict
        Name -> scikit-learn ``TargetEncoder`` (continuous target).
    encoding_tables : dict
        Name -> DataFrame with the columns "Original Value" (category text, in
        the encoder's order) and "Encoded Value" (its encoding).
    """

    def __init__(self, cat_cols):
        self.cat_cols = cat_cols
        self.cat_col_indices = {}
        self.encoders = {}
        for name in cat_cols:
            self.encoders[name] = TargetEncoder(target_type="continuous")
        self.encoding_tables = {}

    def fit(self, X_train, y_train):
        """Fit one encoder per categorical column of the DataFrame `X_train`; returns self."""
        for name in self.cat_cols:
            self.cat_col_indices[name] = X_train.columns.get_loc(name)
            encoder = self.encoders[name]
            encoder.fit(_category_column(X_train[name].to_numpy()), y_train)
            self.encoding_tables[name] = pd.DataFrame({
                "Original Value": encoder.categories_[0],
                "Encoded Value": encoder.encodings_[0],
            })
        return self

    def transform(self, X):
        """Encoded float64 copy of `X`.

        A DataFrame gives a DataFrame with the same index and names, a 2-D
        array a 2-D array, and one row (1-D array or Series) a 1-D array.
        """
        is_frame = isinstance(X, pd.DataFrame)
        single_row = False
        if is_frame:
            fast = self._transform_numeric_and_text(X)
            if fast is not None:
                return pd.DataFrame(fast, index=X.index, columns=X.columns)
            work = X.to_numpy(copy=True)
        else:
            work = X.copy()
            if work.ndim == 1:
                single_row = True
                if not isinstance(work, np.ndarray):
                    # A Series hands out a read-only view of its values (copy on write).
                    work = work.to_numpy(copy=True)
                work = work.reshape(1, -1)
        # The encodings are written into the matrix itself, so it must hold
        # float64 without loss (integer codes would truncate them); text is
        # kept as objects until every categorical column has been encoded.
        if work.dtype != np.float64 and work.dtype != object:
            work = work.astype(object if work.dtype.kind in "SU" else np.float64)
        for name in self.cat_cols:
            j = self.cat_col_indices[name]
            encoded = self.encoders[name].transform(_category_column(work[:, j]))
            work[:, j] = np.asarray(encoded, dtype=np.float64).ravel()
        if work.dtype == object:
            # Missing entries of any kind (None, pandas NA) become NaN.
            work[np.asarray(pd.isna(work), dtype=bool)] = np.nan
        work = work.astype(np.float64)
        if is_frame:
            return pd.DataFrame(work, index=X.index, columns=X.columns)
        if single_row:
            return work.ravel()
        return work

    def unseen_categories(self, X):
        """(column name, category text) of each distinct category of `X` that
        training never saw, in column order, then order of first appearance.

        `X` is a table, matrix or single row with the fitting table's columns
        in its order. Missing entries are a category seen in training when
        training had any; an unseen category is encoded as the training rows'
        mean target, like any category the encoder does not know.
        """
        if isinstance(X, pd.DataFrame):
            # Column by column: the whole table as one matrix would box every number.
            def column(j):
                return X.iloc[:, j].to_numpy()
        else:
            work = X.to_numpy() if isinstance(X, pd.Series) else np.asarray(X, dtype=object)
            work = work.reshape(1, -1) if work.ndim == 1 else work

            def column(j):
                return work[:, j]
        found = []
        for name in self.cat_cols:
            known = set(self.encoders[name].categories_[0].tolist())
            # Only the distinct entries are written as category texts, in order
            # of first appearance; entries that differ can share a text (1 and
            # 1.0, NaN and None), which the texts then collapse.
            distinct = pd.unique(np.asarray(column(self.cat_col_indices[name]), dtype=object))
            for text in dict.fromkeys(_category_column(distinct).ravel()):
                if text not in known:
                    found.append((name, text))
        return found

    def _transform_numeric_and_text(self, X):
        """`transform`'s matrix of a DataFrame whose categorical columns hold
        objects and whose other columns hold NumPy numbers, built column by
        column; None for any other table.

        Such a table becomes a matrix of objects in `transform`, whose numbers
        then convert to the same float64 values as each column's own cast,
        while each categorical column keeps its own objects; this builds the
        same matrix without boxing every number.
        """
        cat_positions = {self.cat_col_indices[name] for name in self.cat_cols}
        dtypes = list(X.dtypes)
        if not cat_positions or any(
                not _holds_text(dtype) if j in cat_positions
                else not (isinstance(dtype, np.dtype) and dtype.kind in "biuf")
                for j, dtype in enumerate(dtypes)):
            return None
        work = np.empty(X.shape, dtype=np.float64)
        for j in range(X.shape[1]):
            if j not in cat_positions:
                work[:, j] = X.iloc[:, j].to_numpy(dtype=np.float64)
        for name in self.cat_cols:
            j = self.cat_col_indices[name]
            encoded = self.encoders[name].transform(_category_column(X.iloc[:, j].to_numpy()))
            work[:, j] = np.asarray(encoded, dtype=np.float64).ravel()
        return work


def _encoded_query(self, x):
    x = x.copy()
    if not isinstance(x, np.ndarray):
        x = x.to_numpy()
    if self.catvar is None:
        return x
    return self.fitted_encoder.transform(x)


def _get_X_encoded(self, x_original=None, x2_original=None):
    """Encoded training matrix, up to two encoded query rows, and the training features.

    Returns ``(X_encoded, X_train_copy)``, ``(X_encoded, x_enc, X_train_copy)``
    when `x_original` is given, or ``(X_encoded, x_enc, x2_enc, X_train_copy)``
    when both are. `X_encoded` is a NumPy matrix without categorical columns
    and an encoded DataFrame with them; query rows come back as arrays.
    """
    X_train_copy = self.df_Leaf_X_train_original_Y_Yhat.iloc[:, 1:-2].copy()
    if self.catvar is None:
        X_encoded = X_train_copy.copy().to_numpy()
    else:
        X_encoded = self.fitted_encoder.transform(X_train_copy)
    if x_original is None:
        return X_encoded, X_train_copy
    x_encoded = _encoded_query(self, x_original)
    if x2_original is None:
        return X_encoded, x_encoded, X_train_copy
    return X_encoded, x_encoded, _encoded_query(self, x2_original), X_train_copy


def notice_unseen_categories(self, X):
    """Print one notice per category of `X` that training never saw (see
    `TargetEncoderWrapper.unseen_categories`); nothing for a model without
    categorical columns. The prediction itself is left as it is."""
    if self.catvar is None or getattr(self, "fitted_encoder", None) is None:
        return
    for name, text in self.fitted_encoder.unseen_categories(X):
        shown = "missing" if text == MISSING_CATEGORY else repr(text)
        print(f"ℹ️ Notice: {name} = {shown} was not seen in training; it is encoded as "
              "the training rows' mean target.")
