"""Removal of feature columns that repeat an earlier column."""
import pandas as pd


def _remove_repeated_columns(df):
    """Drop every column whose values equal those of an earlier column.

    Two columns are equal when they hold equal values in every row, a missing
    value matching a missing value in the same row. The first column of each
    group is kept.

    Returns
    -------
    cleaned_df : DataFrame
        A new table with the kept columns in their order and the row labels of
        ``df``.
    removed_cols : list
        The labels of the removed columns, in the column order of ``df``.
    """
    if not isinstance(df, pd.DataFrame):
        raise TypeError("drop_duplicates method requires input to be a pandas DataFrame.")
    unique_cols = df.T.drop_duplicates(keep="first").index
    kept = set(unique_cols)
    removed_cols = [col for col in df.columns if col not in kept]
    cleaned_df = df[unique_cols]
    return cleaned_df, removed_cols
