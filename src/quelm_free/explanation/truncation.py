"""The note on a predicted value that sits exactly on a truncation bound."""


def _truncation_note(self, subject, value, leaf, mode):
    """Tell whether `value` equals a truncation bound, noting the first one it equals.

    The bounds are tried in this order: the caller's lower and upper bounds,
    the training minimum and maximum, then the lower and upper bounds of
    `leaf`. Equality is exact; NaN equals none of them. Outside mode
    "summary" one line names the bound, opened by `subject` ("Your
    prediction", "The closest profile's prediction", ...).

    Returns
    -------
    bool
        True when `value` equals one of the bounds.
    """
    checks = (
        (self.y_LB, "the user-defined lower bound of ", "."),
        (self.y_UB, "the user-defined upper bound of ", "."),
        (self.Ymin_root, "the training minimum (", ")."),
        (self.Ymax_root, "the training maximum (", ")."),
        (leaf.yLB, "the calculated leaf lower bound (", ")."),
        (leaf.yUB, "the calculated leaf upper bound (", ")."),
    )
    for bound, before, after in checks:
        if value == bound:
            if mode != "summary":
                print("ℹ️ " + subject + " was truncated at " + before
                      + self._smart_round_str(bound) + after)
            return True
    return False
