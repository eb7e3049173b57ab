"""SHAP values of encoded profiles through the engine-backed batch predictor."""
import numpy as np
import pandas as pd
import shap

# The explainer needs 2p + 1 model evaluations per row at the least.
SHAP_MAX_EVALS = 500


def shap_fits(p):
    """Whether a model of `p` features is small enough for the explainer."""
    return 2 * p + 1 <= SHAP_MAX_EVALS


def make_explainer(self, X_encoded, colnamesX):
    """Explainer over the encoded training table, calling `_predict2` with whole batches.

    Returns the explainer and the background table (columns `colnamesX`).
    """
    X_encoded_df = pd.DataFrame(np.asarray(X_encoded), columns=colnamesX)
    return shap.Explainer(self._predict2, X_encoded_df.astype(float)), X_encoded_df


def explain_row(explainer, x_encoded, colnamesX):
    """The explanation of one encoded row (missing values kept) and its p SHAP values."""
    try:
        row = x_encoded.reshape(1, -1)
    except AttributeError:
        row = np.asarray(x_encoded.values).reshape(1, -1)
    xShap = pd.DataFrame(row, columns=colnamesX)
    explanation = explainer(xShap.astype(float))
    return explanation, np.asarray(explanation.values)[0]


def explain_profiles(self, st):
    """Explain both profiles with one explainer; leaves the SHAP working values on `st`."""
    st.shap_mode = True
    st.explainer, st.X_encoded_df = make_explainer(self, st.X_encoded, st.colnamesX)
    st.shap_values_x1, st.shap_vals_x1 = explain_row(st.explainer, st.x1_encoded, st.colnamesX)
    st.shap_values_x2, st.shap_vals_x2 = explain_row(st.explainer, st.x2_encoded, st.colnamesX)
