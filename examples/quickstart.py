"""Quick start: the README's walk through on scikit-learn's diabetes data, with
more to read on the way: train on three quarters of the rows, print and draw
the model, predict and explain held-out rows and rank the features on them."""
from sklearn.datasets import load_diabetes
from sklearn.model_selection import train_test_split

from quelm_free import QUELM

X, y = load_diabetes(return_X_y=True, as_frame=True)
X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.25, random_state=0)
model = QUELM()
print(f"QUELM {model.__version__}: {X_train.shape[0]} training and {X_test.shape[0]} held-out "
      f"rows, {X.shape[1]} features")
print(f"settings: min_samples_split={model.min_samples_split}, scaling={model.scaling!r}, "
      f"stoppingR2={model.stoppingR2}, random_state={model.seed}")

# By default training chooses the depth by progressive cross-validation, which
# may also switch on global truncation and leaf-mean averaging, and prints its
# full report: the folds' progress, the chosen depth, the expected time and the
# in-sample and cross-validated R². On these rows it keeps depth 0: a single
# cross-validated linear model.
model.fit(X_train, y_train)
print(f"chosen depth {model.max_depth}, cross-validated R² {model.R2_CV_Avg:.3f}, "
      f"global truncation {'on' if model.truncGlobal else 'off'}, "
      f"leaf-mean averaging {'on' if model.gamma < 1 else 'off'}")

# Without cross-validation the tree is grown to the depth asked for.
model = QUELM(max_depth=2)
model.fit(X_train, y_train, CV="none")
print(f"depth {model.tree_depth}, {model.num_leaves} leaves, "
      f"{model.num_coefs_total} non-zero coefficients, in-sample R² {model.modelR2:.3f}")

# The model as text: one question per split, one line per leaf; then each
# leaf's coefficient table with standard errors and significance codes.
model.print_model()
model.show_leaf_coefficients()
# The tree diagram, written to tree_plot_diabetes.png (needs Graphviz).
model.plot_tree("diabetes")

for observed, predicted in zip(y_test.head(5), model.predict(X_test.head(5))):
    print(f"observed {observed:6.1f}   predicted {predicted:6.1f}")

# Why the model predicts what it does for the first held-out person: the key
# factors, the closest training profile, the path through the tree and the
# leaf model.
model.explain(X_test.iloc[0], mode="summary")

# Which features matter on rows the model has not seen: the drop in accuracy
# when a feature's values are shuffled.
print(model.varImpPerm(X_test, y_test, plot=False))
