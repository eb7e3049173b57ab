"""Quick start: train an estimator on scikit-learn's diabetes data, print and
draw the model, and predict."""
from sklearn.datasets import load_diabetes

from quelm_free import QUELM

data = load_diabetes(as_frame=True)
X, y = data.data, data.target
model = QUELM()
print(f"QUELM {model.__version__}: {X.shape[0]} rows, {X.shape[1]} features")
print(f"settings: min_samples_split={model.min_samples_split}, scaling={model.scaling!r}, "
      f"stoppingR2={model.stoppingR2}, random_state={model.seed}")

# Without cross-validation the tree is grown to the default depth of 2.
model.fit(X, y, CV="none")
print(f"depth {model.tree_depth}, {model.num_leaves} leaves, "
      f"{model.num_coefs_total} non-zero coefficients, in-sample R² {model.modelR2:.3f}")

# The model as text: one question per split, one line per leaf; then each
# leaf's coefficient table with standard errors and significance codes.
model.print_model()
model.show_leaf_coefficients()
# The tree diagram, written to tree_plot_quickstart.png (needs Graphviz).
model.plot_tree("quickstart")

rows = X.head(5)
for observed, predicted in zip(y.head(5), model.predict(rows)):
    print(f"observed {observed:6.1f}   predicted {predicted:6.1f}")

# By default training chooses the depth by progressive cross-validation, which
# may also switch on global truncation and leaf-mean averaging, and prints its
# full report: the folds' progress, the chosen depth, the expected time and the
# in-sample and cross-validated R².
model = QUELM()
model.fit(X, y)
print(f"chosen depth {model.max_depth}, cross-validated R² {model.R2_CV_Avg:.3f}, "
      f"global truncation {'on' if model.truncGlobal else 'off'}, "
      f"leaf-mean averaging {'on' if model.gamma < 1 else 'off'}")
