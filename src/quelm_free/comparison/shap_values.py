"""SHAP values of the two encoded profiles through the engine-backed batch predictor.

The explainer is built and run by the shared contribution helpers, so both reports
explain rows the same way (and leave NumPy's global generator as it was).
"""
import numpy as np
import pandas as pd

from quelm_free.contributions import build_explainer, evaluate, one_row_table


def explain_profiles(self, st):
    """Explain both profiles with one explainer over the encoded training table.

    `_predict2` receives the explainer's whole batches. Leaves the SHAP working
    values on `st`.
    """
    st.shap_mode = True
    st.X_encoded_df = pd.DataFrame(st.X_encoded, columns=st.colnamesX)
    st.explainer = build_explainer(self._predict2, st.X_encoded_df.astype(float))
    for k, row in (("x1", st.x1_encoded), ("x2", st.x2_encoded)):
        xShap = one_row_table(row, st.colnamesX)
        explanation = evaluate(st.explainer, xShap.astype(float))
        setattr(st, f"xShap_{k}", xShap)
        setattr(st, f"shap_values_{k}", explanation)
        setattr(st, f"shap_vals_{k}", np.asarray(explanation.values)[0])
