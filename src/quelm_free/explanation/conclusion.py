"""The conclusion: the top drivers of the prediction in one sentence."""
from quelm_free.contributions import shap_runs
from quelm_free.explanation.wording import join_serial

TITLE_CONCLUSION = "🔹 Conclusion"
DRIVERS = 3


def top_drivers(ctx):
    """(names, signed values, level words) of at most three drivers, best first.

    With SHAP values they are the selected key factors; otherwise the leaf
    model's ranked factors, each with the level word of its own feature.
    """
    if shap_runs(ctx.p):
        selected = ctx.key_factors
        return (list(selected.top5_names_conclusion[:DRIVERS]),
                list(selected.top5_abs_shapvals_conclusion[:DRIVERS]),
                list(selected.adjectives_top5[:DRIVERS]))
    ranked = list(ctx.sorted_beta_ix[:DRIVERS])
    names = [ctx.colnamesX_nz[j] for j in ranked]
    positions = [int(ctx.non_constant_ix[ctx.nonzero_indices[j]]) for j in ranked]
    return names, list(ctx.sorted_beta_val[:DRIVERS]), [ctx.adjectives[j] for j in positions]


def driver_text(feat, val, adj, nameY, categorical):
    """One driver: its level word (or category), its name and the arrow of its effect."""
    arrow = "⬆" if val > 0 else "⬇"
    if categorical:
        return f"{feat} ('{adj}': {nameY} {arrow})"
    return f"{adj}{feat} ({nameY} {arrow})"


def conclusion(self, ctx):
    """Print the conclusion naming the prediction's top drivers."""
    top_factors, top_factors_vals, top_adjectives = top_drivers(ctx)
    categorical = set(ctx.cat_cols) if self.catvar is not None else set()
    top_factors_directions = [
        driver_text(feat, val, adj, self.nameY, feat in categorical)
        for adj, feat, val in zip(top_adjectives, top_factors, top_factors_vals)]
    n_rep = len(top_factors)
    summary = ctx.mode == "summary"
    if n_rep == 0:
        if summary:
            print()
        print("QUELM™ identifies no clearly dominant factors.")
        return
    if summary:
        starter = "🔹 Conclusion: "
        print()
    else:
        starter = ""
        print()
        print(TITLE_CONCLUSION)
        print("-" * len(TITLE_CONCLUSION))
    drivers = "the top driver" if n_rep == 1 else f"the top {n_rep} drivers"
    print(starter + "Across multiple perspectives, QUELM™ identifies "
          + join_serial(top_factors_directions) + " as " + drivers
          + " of this prediction — providing transparent insights for informed decision-making.")
