"""Split of a leaf model's coefficient positions into numeric and categorical features."""


def filter_numeric(beta_ix_list, nonzero_full_indices, catvar_set):
    """Positions of `beta_ix_list` with a numeric feature, then those with a categorical one.

    Parameters
    ----------
    beta_ix_list : sequence of int
        Coefficient positions (the numbering of the leaf's non-zero coefficients).
    nonzero_full_indices : sequence of int
        Feature-table position of each non-zero coefficient's column.
    catvar_set : set of int
        Feature-table positions of the categorical columns.

    Returns
    -------
    (list, list)
        The input positions in input order, repeats kept: numeric first.

    Raises
    ------
    IndexError
        For a position outside the coefficients, negative ones included.
    """
    numeric_filtered, categoric_filtered = [], []
    for ix in beta_ix_list:
        if ix < 0:
            raise IndexError(f"coefficient position {ix} is negative")
        if nonzero_full_indices[ix] not in catvar_set:
            numeric_filtered.append(ix)
        else:
            categoric_filtered.append(ix)
    return numeric_filtered, categoric_filtered
