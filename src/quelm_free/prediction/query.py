"""The shared check of query rows and tables against the training columns.

Every public method that takes a profile or a table of raw feature values
(prediction, explanation, comparison, importance) passes it through
`_align_query` first, so that all of them read columns the way training did.
"""
import pandas as pd


def _align_query(self, X):
    """Return `X` with its columns matched to the training columns.

    A DataFrame that holds exactly the training columns (`colnamesX`) in
    another order is reordered by name; anything else is returned as given.
    """
    if isinstance(X, pd.DataFrame) and self.colnamesX is not None:
        names = list(self.colnamesX) if not isinstance(self.colnamesX, str) else [self.colnamesX]
        given = list(X.columns)
        if given != names and len(given) == len(names) and set(given) == set(names):
            X = X[names]
    return X
