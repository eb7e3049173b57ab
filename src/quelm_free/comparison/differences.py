"""Features in which the two profiles differ most: chart and one-sentence summary."""
import math

import numpy as np
import pandas as pd

from quelm_free.comparison.headers import section_header
from quelm_free.contributions import feature_walk
from quelm_free.figures import in_notebook


def _phrase(self, ctx, name, first, second):
    """Phrase of one picked feature whose given values differ in text."""
    categorical = self.catvar is not None and name in ctx.cat_cols
    text = str if categorical else self._smart_round_str
    if pd.isna(first) and not pd.isna(second):
        return f"{name} (missing vs. {text(second)})"
    if not pd.isna(first) and pd.isna(second):
        return f"{name} ({text(first)} vs. missing)"
    if categorical:
        if first != second:
            return f"{name} being '{first}' instead of '{second}'"
        return f"the same value of {name}"
    return f"{name} ({text(first)} vs. {text(second)})"


def _phrase_list(phrases):
    return ", ".join(phrases[:-1]) + ", and " + phrases[-1]


def differences_section(self, ctx, prop_explained, filename):
    """Pick the features with the largest root-scaled gaps, chart them and sum them up."""
    summary = ctx.mode == "summary"
    if not summary:
        section_header("🔸 Feature Differences at a Glance")
        if in_notebook():
            print("The radar chart below reveals the main feature differences between the two "
                  "requested profiles.")
        else:
            print("The radar chart saved to your device shows the main feature differences "
                  "between the two requested profiles.")
    abs_delta_feat = np.abs(ctx.x1_encoded_scaled - ctx.x2_encoded_scaled)
    picked, cumsum, total = feature_walk(abs_delta_feat, 10, prop_explained)
    # All gaps zero: nothing is left out of a total of nothing.
    explained_diff = float(math.floor(100 * cumsum / total)) if total else 100.0
    if not summary:
        self._plot_profile_comparison(ctx.colnamesX_array[picked], ctx.x1_encoded_noNAs[picked],
                                      ctx.x2_encoded_noNAs[picked], ctx.sim_qualitative,
                                      explained_diff, ctx.mins[picked], ctx.maxs[picked], filename)
    phrases = []
    for j in picked:
        first, second = ctx.x1_array[j], ctx.x2_array[j]
        if str(first) == str(second):
            continue
        phrases.append(_phrase(self, ctx, ctx.colnamesX[j], first, second))
    n = len(phrases)
    D = int((abs_delta_feat > 0).sum())
    adverb, adverb2 = "", ""
    if n >= self.p_root:
        adverb2 = "all "
    elif n < D:
        adverb2 = "at least "
    elif n > D:
        adverb = "meaningfully "
    print()
    if n == 0:
        if summary:
            print("🔸 Concretely, they differ only in values that the model treats as equal.")
        else:
            print("Takeaway: The two profiles differ only in values that the model treats as "
                  "equal.")
        return
    body = phrases[0] if n == 1 else f"{n} factors: {_phrase_list(phrases)}"
    if summary:
        print(f"🔸 Concretely, they differ {adverb}in {body}.")
    else:
        print(f"Takeaway: The two profiles differ {adverb}in {adverb2}{body}.")
