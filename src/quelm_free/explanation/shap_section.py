"""SHAP attribution of the prediction, with the waterfall chart and the SHAP table."""
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import shap

from quelm_free.helpers import _file_stem

# SHAP values are computed only while 2 p + 1 stays within this many model
# evaluations.
SHAP_EVALUATION_LIMIT = 500
TITLE_KEY_FACTORS = "🔹 Key Factors Behind This Prediction"


def shap_runs(p):
    """True when the SHAP sections run for a model of `p` features."""
    return 2 * p + 1 <= SHAP_EVALUATION_LIMIT


def skip_shap(ctx):
    """What the report prints in place of the SHAP sections."""
    if ctx.mode != "summary":
        print()
        print("⚠️ Number of features exceeds 250, more than what SHAP explainer can handle.")


def _with_global_rng_kept(build):
    # The permutation explainer reseeds numpy's global generator when it is
    # built and shuffles with it when it runs; the caller's sequence is put
    # back afterwards, so a seeded caller also gets the same SHAP values again.
    state = np.random.get_state()
    try:
        return build()
    finally:
        np.random.set_state(state)


# The explainer's masker keeps at most this many background rows and samples
# a larger background down to them (with a fixed seed).
_BACKGROUND_ROWS = 100


def build_explainer(predict, background):
    """`shap.Explainer(predict, background)`, numpy's global generator left as it was.

    A background of more rows is sampled down here with SHAP's own sampler and
    seed, the rows the masker would pick itself: recent SHAP releases also
    log a warning, which reaches standard error, when the masker does it.
    """
    if background.shape[0] > _BACKGROUND_ROWS:
        background = shap.utils.sample(background, _BACKGROUND_ROWS)
    return _with_global_rng_kept(lambda: shap.Explainer(predict, background))


def evaluate(explainer, rows):
    """`explainer(rows)`, numpy's global generator left as it was; silent,
    since SHAP otherwise draws its own progress bar on standard error for
    explanations that take over ten seconds."""
    return _with_global_rng_kept(lambda: explainer(rows, silent=True))


def one_row_table(row, names):
    """An encoded profile as the one-row table the explainer takes.

    A flat row becomes one row named by `names`; anything else is used as given.
    """
    if np.ndim(row) != 1:
        return row
    try:
        values = row.values.reshape(1, -1)
    except Exception:
        values = np.reshape(row, (1, -1))
    return pd.DataFrame(values, columns=names)


def _waterfall(shap_values, filename):
    """Save and show the waterfall chart of the one explained row."""
    was_interactive = plt.isinteractive()
    plt.clf()
    fig = plt.gcf()
    try:
        ax = shap.plots.waterfall(shap_values[0], show=False)
        fig = ax.figure
        fig.savefig("Waterfall_plot_" + _file_stem(filename) + ".png", dpi=500,
                    bbox_inches="tight")
        plt.show()
    finally:
        plt.close(fig)
        # The waterfall switches interactive mode off; the caller's setting returns.
        plt.interactive(was_interactive)


def shap_table(names, values, base_predic, pred, rnd):
    """The one-row SHAP table: prediction, average prediction, then the given columns."""
    table = pd.DataFrame([np.round(np.asarray(values, dtype=np.float64), rnd)],
                         columns=list(names))
    # Features may be named like the two leading columns.
    table.insert(0, "avg pred.", base_predic, allow_duplicates=True)
    table.insert(0, "prediction", round(float(pred), rnd), allow_duplicates=True)
    return table


def shap_attribution(self, ctx):
    """SHAP values of the profile over the encoded training table; sets `SHAP_table`."""
    if ctx.mode != "summary":
        print()
        print(TITLE_KEY_FACTORS)
        print("-" * len(TITLE_KEY_FACTORS))
        print("Top factors driving this prediction, based on SHAP (SHapley Additive "
              "exPlanations) values.")
        print("SHAP values show how much each feature increases or decreases this prediction "
              "relative to the average prediction.")
        if ctx.aim == "increase":
            print("Positive factors push the prediction upward (🟢); negative ones lower it (🔴).")
        else:
            print("Positive factors push the prediction upward (🔴); negative ones lower it (🟢).")

    ctx.xShap = one_row_table(ctx.x_encoded, ctx.colnamesX_noInt)
    ctx.X_encoded_df = pd.DataFrame(ctx.X_encoded, columns=ctx.colnamesX_noInt)
    ctx.explainer = build_explainer(self._predict2, ctx.X_encoded_df.astype(float))
    ctx.shap_values = evaluate(ctx.explainer, ctx.xShap.astype(float))
    # Charts show the profile's raw values (categories, missing values).
    ctx.shap_values.data = ctx.x_array.reshape(1, -1)
    if ctx.mode == "detailed":
        _waterfall(ctx.shap_values, ctx.filename)

    ctx.shap_vals = np.asarray(ctx.shap_values.values[0], dtype=np.float64)
    ctx.abs_shapvals = np.abs(ctx.shap_vals)
    top9_ix = np.argsort(ctx.abs_shapvals)[::-1][:9]
    ctx.all_ix_set = set(range(ctx.p))
    outside_top9_ix = np.array(sorted(ctx.all_ix_set - set(top9_ix.tolist())), dtype=int)
    top9_values = list(ctx.shap_vals[top9_ix])
    top9_names = list(ctx.colnamesX_noInt[top9_ix])
    if outside_top9_ix.size:
        top9_values.append(ctx.shap_vals[outside_top9_ix].sum())
        top9_names.append("Others")
    ctx.base_predic = round(float(np.ravel(ctx.shap_values.base_values)[0]), ctx.rnd)
    ctx.df_Shapwaterfall = shap_table(top9_names, top9_values, ctx.base_predic, ctx.pred,
                                      ctx.rnd)
    self.SHAP_table = ctx.df_Shapwaterfall.to_string(index=False)
    if ctx.mode == "detailed":
        print()
        print("Table of SHAP values")
        print(self.SHAP_table)
