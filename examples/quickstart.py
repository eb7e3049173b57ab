"""Quick start: build an estimator on scikit-learn's diabetes data."""
from sklearn.datasets import load_diabetes

from quelm_free import QUELM

data = load_diabetes(as_frame=True)
X, y = data.data, data.target
model = QUELM()
print(f"QUELM {model.__version__}: {X.shape[0]} rows, {X.shape[1]} features")
print(f"settings: min_samples_split={model.min_samples_split}, scaling={model.scaling!r}, "
      f"stoppingR2={model.stoppingR2}, random_state={model.seed}")
