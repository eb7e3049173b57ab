"""One sentence on the outcome: which prediction is higher, by how much, and why."""
import math

import numpy as np
import pandas as pd


def _phrase(self, ctx, j):
    value = ctx.top7_abs_feat_contrib[j]
    arrow = "⬆" if value > 0 else ("=" if value == 0 else "⬇")
    name = ctx.top7_names[j]
    first, second = ctx.top7_orig_vals_x1[j], ctx.top7_orig_vals_x2[j]
    if pd.isna(first):
        return f"missing {name} ({arrow})"
    if pd.isna(second):
        return f"not missing {name} ({arrow})"
    if self.catvar is not None and name in ctx.cat_cols:
        if first != second:
            return f"{name} being '{first}' instead of '{second}' ({arrow})"
        return f"the same value of {name} ({arrow})"
    if first > second:
        return f"higher {name} ({arrow})"
    if first == second:
        return f"the same value of {name} ({arrow})"
    return f"lower {name} ({arrow})"


def narrative_section(self, ctx):
    pred_x1, pred_x2, pred_delta = ctx.pred_x1, ctx.pred_x2, ctx.pred_delta
    if ctx.trunc_explainer:
        if ctx.pred_x1_truncated:
            pred_x1 = ctx.pred_x1_UNtruncated
        if ctx.pred_x2_truncated:
            pred_x2 = ctx.pred_x2_UNtruncated
        pred_delta = pred_x1 - pred_x2
    p1 = self._smart_round_str(pred_x1)
    p2 = self._smart_round_str(pred_x2)
    summary = ctx.mode == "summary"
    intro_sec2 = ("🔸" if summary else "Takeaway:") + f" The first profile's prediction ({p1})"
    print()
    if math.isnan(pred_x1) or math.isnan(pred_x2):
        print(f"{intro_sec2} could not be compared with that of the second ({p2}).")
        return
    if pred_delta == 0:
        print("The second profile, despite not being identical to the first profile, is close "
              "enough to warrant the same prediction.")
        return
    pred_delta_w, action = ("higher", "increase") if pred_delta > 0 else ("lower", "reduce")
    phrases = [_phrase(self, ctx, j) for j in range(ctx.k)]
    if pred_x2 == 0:
        pred_delta_perc = pred_x1
        sign = "+" if pred_delta_perc > 0 else ""
        qualifier2 = f"({sign}{p1}) "
    else:
        pred_delta_perc = (pred_x1 - pred_x2) / abs(pred_x2) * 100
        sign = "+" if pred_delta_perc > 0 else ""
        qualifier2 = f"({sign}{round(pred_delta_perc)}%) "
    qualifier = " slightly" if abs(pred_delta_perc) < 10 else ""
    contributions = np.array(ctx.top7_abs_feat_contrib[:ctx.k], dtype=float)
    relevant_ix = contributions > 0 if pred_delta_perc > 0 else contributions < 0
    drivers = [phrase for phrase, keep in zip(phrases, relevant_ix) if keep]
    relevant_diff_sum = contributions[relevant_ix].sum()
    amount = self._smart_round_str(abs(relevant_diff_sum))
    head = (f"{intro_sec2} is{qualifier} {pred_delta_w} {qualifier2}than that of the second "
            f"({p2}).")
    if not drivers:
        print(head)
    elif len(drivers) == 1:
        print(f"{head} This outcome is influenced by {drivers[0]}, which {action}s the first "
              f"prediction by {amount}.")
    else:
        if len(drivers) == 2:
            listed = f"{drivers[0]} and {drivers[1]}"
        else:
            listed = ", ".join(drivers[:-1]) + ", or " + drivers[-1]
        print(f"{head} This outcome is influenced by {listed}, which together {action} the "
              f"first prediction by {amount}.")
