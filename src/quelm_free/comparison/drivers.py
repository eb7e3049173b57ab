"""Each profile's own prediction drivers by SHAP value: paired pies and ranking sentence."""
import math

import numpy as np

from quelm_free.comparison.intake import shown_cells
from quelm_free.comparison.shap_values import explain_profiles
from quelm_free.contributions import feature_walk, shap_runs
from quelm_free.figures import in_notebook


NO_DRIVERS = ("no feature moves either profile's prediction away from the average prediction, "
              "so their features have no importance ranking.")


def profile_drivers(shap_vals, cells, names, prop_explained):
    """Drivers of one profile: names, signed SHAP values, cells and the explained percentage.

    The drivers carry min(`prop_explained`, 0.9) of the total absolute SHAP
    value (at most seven, a single left-out feature taken too); a closing
    "Other (n)" entry holds the absolute value left out unless the floored
    percentage is 100. A profile whose SHAP values are all zero counts as
    fully explained.
    """
    shap_vals = np.asarray(shap_vals, dtype=float)
    picked, cumsum, total = feature_walk(np.abs(shap_vals), 7, min(prop_explained, 0.9))
    perc = float(math.floor(cumsum / total * 100)) if total else 100.0
    names = list(np.asarray(names)[picked])
    values = list(shap_vals[picked])
    shown = [cells[j] for j in picked]
    if perc < 100:
        names.append(f"Other ({len(shap_vals) - len(picked)})")
        values.append(total - cumsum)
        shown.append("")
    return np.array(names), np.array(values, dtype=float), shown, perc


def drivers_section(self, ctx, prop_explained, filename):
    if not ctx.shap_mode:
        if not shap_runs(ctx.p):
            return
        explain_profiles(self, ctx)
    summary = ctx.mode == "summary"
    names1, shap1, cells1, perc1 = profile_drivers(ctx.shap_vals_x1, shown_cells(ctx.x1_array),
                                                   ctx.colnamesX_array, prop_explained)
    names2, shap2, cells2, perc2 = profile_drivers(ctx.shap_vals_x2, shown_cells(ctx.x2_array),
                                                   ctx.colnamesX_array, prop_explained)
    if not summary:
        print()
        if in_notebook():
            print("Complementing this, the pie charts below reveal how the main prediction "
                  "drivers compare for each profile.")
            self._plot_pred_contribution_pies(names1, names2, shap1, shap2, perc1, perc2,
                                              filename, plot=False)
            self._plot_pred_contribution_pies_plotly(names1, names2, shap1, shap2, perc1, perc2,
                                                     cells1, cells2)
        else:
            print("Complementing this, the pie charts saved to your device show how the main "
                  "prediction drivers compare for each profile.")
            self._plot_pred_contribution_pies(names1, names2, shap1, shap2, perc1, perc2,
                                              filename)
    ranking1 = " > ".join(names1)
    if not np.any(ctx.shap_vals_x1) and not np.any(ctx.shap_vals_x2):
        # No feature moves either prediction, so there is no ranking to share or compare.
        if summary:
            print()
            print("🔸 Lastly, " + NO_DRIVERS)
        else:
            print("Takeaway: " + NO_DRIVERS[0].upper() + NO_DRIVERS[1:])
    elif len(names1) != len(names2) or not (names1 == names2).all():
        ranking2 = " > ".join(names2)
        text = ("two profiles differ in how important each factor is to their respective "
                f"individual predictions. Specifically, {ranking1} for the first profile, while "
                f"{ranking2} for the second.")
        if summary:
            print()
            print("🔸 Lastly, the " + text)
        else:
            print("Takeaway: The " + text)
    elif summary:
        print()
        print("🔸 Lastly, both profiles share the same feature importance ranking for their "
              f"predictions: {ranking1}.")
    else:
        print("Takeaway: Both profiles share the same feature importance ranking for their "
              f"predictions: {ranking1}.")
