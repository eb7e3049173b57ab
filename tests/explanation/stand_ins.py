"""Small stand-ins for the explanation-support methods, used while the estimator lacks them."""
import numpy as np


def color_shap(self, value, aim="increase"):
    text = str(value)
    if text.startswith("-"):
        sign, mark = "", "🔴" if aim == "increase" else "🟢"
    elif text == "0":
        sign, mark = "", "🟡"
    else:
        sign, mark = "+", "🟢" if aim == "increase" else "🔴"
    return f"{sign}{value} {mark}"


def find_leaf_node(self, x_original):
    x = np.array(x_original, copy=True)
    if self.catvar is not None:
        x = self.fitted_encoder.transform(x)
    x = np.asarray(x, dtype=np.float64)
    node = self.root
    while node.threshold is not None:
        if node.ybar is not None and node.betas is not None:
            break
        v = x[node.feature_index] if x.ndim else x
        if np.isnan(v):
            child = node.right if node.split_type == 2 else node.left
        elif node.split_type == 1:
            child = node.right
        else:
            child = node.left if v <= node.threshold else node.right
        if child is None:
            break
        node = child
    return node


PIE_CALLS = []


def plot_pie(self, features, shap_vals, perc_explained, filename=None, plot=True):
    PIE_CALLS.append(("static", list(features), list(shap_vals), perc_explained, filename, plot))


def plot_pie_plotly(self, features, shap_values, perc_explained, values=None):
    PIE_CALLS.append(("plotly", list(features), list(shap_values), perc_explained, values))


STAND_INS = {
    "_color_shap": color_shap,
    "_find_leaf_node": find_leaf_node,
    "_plot_pred_contribution_pie": plot_pie,
    "_plot_pred_contribution_pie_plotly": plot_pie_plotly,
}
