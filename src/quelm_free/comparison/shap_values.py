"""SHAP values of the two encoded profiles through the engine-backed batch predictor.

The explainer is built and run by the shared contribution helpers, so both reports
explain rows the same way (and leave NumPy's global generator as it was).
"""
import numpy as np
import pandas as pd

from quelm_free.contributions import build_explainer, evaluate, one_row_table


def explain_profiles(self, ctx):
    """Explain both profiles with one explainer over the encoded training table.

    `_predict2` receives the explainer's whole batches. Leaves the SHAP working
    values on `ctx`.
    """
    ctx.shap_mode = True
    ctx.X_encoded_df = pd.DataFrame(ctx.X_encoded, columns=ctx.colnamesX)
    ctx.explainer = build_explainer(self._predict2, ctx.X_encoded_df.astype(float))
    for k, row in (("x1", ctx.x1_encoded), ("x2", ctx.x2_encoded)):
        xShap = one_row_table(row, ctx.colnamesX)
        explanation = evaluate(ctx.explainer, xShap.astype(float))
        setattr(ctx, f"xShap_{k}", xShap)
        setattr(ctx, f"shap_values_{k}", explanation)
        setattr(ctx, f"shap_vals_{k}", np.asarray(explanation.values)[0])
