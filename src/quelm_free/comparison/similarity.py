"""Angular similarity of two scaled profiles and its label, and the similarity section."""
import numpy as np

from quelm_free.comparison.headers import section_header
from quelm_free.explanation.query import is_missing

_BANDS = ((95, "Very high", "▰▰▰▰"), (80, "High", "▰▰▰▱"), (60, "Moderate", "▰▰▱▱"),
          (20, "Low", "▰▱▱▱"))


def angular_similarity(a, b, default0=False):
    """Similarity in [0, 1] of two min-max scaled rows, centred on the middle of their ranges.

    1 for rows pointing the same way, 0.5 for orthogonal rows, 0 for opposite
    rows; 0.5 (0.0 with `default0`) when either centred row has a norm below 1e-16.
    """
    a_c = (np.asarray(a) - 0.5) * 2
    b_c = (np.asarray(b) - 0.5) * 2
    norm_a = np.linalg.norm(a_c)
    norm_b = np.linalg.norm(b_c)
    if norm_a < 1e-16 or norm_b < 1e-16:
        return 0.0 if default0 else 0.5
    cosine = np.clip(np.dot(a_c, b_c) / (norm_a * norm_b), -1, 1)
    return float(1 - np.arccos(cosine) / np.pi)


def sim_final(sim_perc):
    """Return bar and label for similarity % (0–100)."""
    value = float(np.clip(sim_perc, 0, 100))
    label, bar = "Very low", "▱▱▱▱"
    for threshold, band_label, band_bar in _BANDS:
        if value >= threshold:
            label, bar = band_label, band_bar
            break
    return f"{bar} ({label}, {round(value)}%)", label


def _value_text(self, cell, j):
    """A profile's cell as the similarity lines print it."""
    if is_missing(cell):
        return "missing"
    if self.catvar is not None and j in self.catvar:
        return f"'{cell}'"
    if isinstance(cell, (float, np.floating)):
        return self._smart_round_str(cell)
    if isinstance(cell, str):
        return f"'{cell}'"
    return str(cell)


def similarity_section(self, ctx):
    """Print the similarity of the two profiles; leave `mins`, `maxs` and `sim_qualitative`."""
    if ctx.mode != "summary":
        section_header("🔸 Profile Similarity",
                       "We measure how close the feature patterns of the requested profiles are "
                       "based on angular similarity.",
                       "Meaning: 0% = opposite profiles, 50% = uncorrelated, 100% = identical.")
        if self.catvar is not None:
            print("For categorical variables, similarity reflects how categories influence '"
                  f"{self.nameY}' rather than their literal meaning.")
    ctx.mins = np.min(ctx.X_encoded_noNAs, axis=0)
    ctx.maxs = np.max(ctx.X_encoded_noNAs, axis=0)
    vmin = np.asarray(ctx.mins, dtype=np.float64)
    vmax = np.asarray(ctx.maxs, dtype=np.float64)
    denom = np.where(vmax == vmin, 1.0, vmax - vmin)
    values1_scaled = (ctx.x1_encoded_noNAs - vmin) / denom
    values2_scaled = (ctx.x2_encoded_noNAs - vmin) / denom
    cos_sim = angular_similarity(values1_scaled, values2_scaled)
    cos_sim_perc = 100 * cos_sim
    if cos_sim_perc > 99:
        cos_sim_perc = 99
    sim_final_perc, ctx.sim_qualitative = sim_final(cos_sim_perc)
    order = np.argsort((values1_scaled - values2_scaled) ** 2, kind="stable")
    pair = None
    if len(order) >= 2:
        closest, furthest = int(order[0]), int(order[-1])
        pair = (ctx.colnamesX[closest], ctx.colnamesX[furthest])
        texts = [_value_text(self, row[j], j) for j in (closest, furthest)
                 for row in (ctx.x1_array, ctx.x2_array)]
    if ctx.mode != "summary":
        print()
        print(" - Similarity: " + sim_final_perc)
        if pair is not None:
            print(f" - Most similar in: {pair[0]} ({texts[0]} and {texts[1]})")
            print(f" - Most different in: {pair[1]} ({texts[2]} vs. {texts[3]})")
        return
    ctx.sim_qualitative = ctx.sim_qualitative.lower()
    print()
    head = (f"🔸 The requested profiles show {ctx.sim_qualitative} overall similarity "
            f"({round(cos_sim_perc)}%)")
    if pair is not None:
        print(f"{head}, being most similar in {pair[0]} while most different in {pair[1]}.")
    else:
        print(head + ".")
