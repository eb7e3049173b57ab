"""Smoke check of an installed quelm_free wheel, run from outside the checkout.

Usage: python wheel_smoke.py CHECKOUT_DIR
"""
import pathlib
import subprocess
import sys

checkout = pathlib.Path(sys.argv[1]).resolve()

# Importing prints nothing.
probe = subprocess.run([sys.executable, "-c", "import quelm_free"], capture_output=True,
                       text=True)
assert probe.returncode == 0, probe.stderr
assert probe.stdout == "", f"import printed: {probe.stdout!r}"

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import quelm_free  # noqa: E402
from quelm_free import QUELM  # noqa: E402

location = pathlib.Path(quelm_free.__file__).resolve()
assert (checkout / "src") not in location.parents and "site-packages" in location.parts, \
    f"not the installed package: {location}"
print(f"quelm_free {QUELM().__version__} from {location.parent}")

rng = np.random.default_rng(0)
X = pd.DataFrame(rng.normal(size=(200, 3)), columns=["a", "b", "c"])
X["group"] = rng.choice(["north", "south"], size=200)
y = pd.Series(np.where(X["a"] > 0, 2 * X["b"], -X["c"]) + (X["group"] == "north")
              + rng.normal(scale=0.1, size=200), name="y")
model = QUELM(max_depth=1)
model.fit(X, y, catvar=[3], CV="none")
pred = np.asarray(model.predict(X.iloc[:5]), dtype=float)
assert pred.shape == (5,) and np.isfinite(pred).all(), pred
if hasattr(model, "print_model"):
    model.print_model()
if hasattr(model, "explain"):
    model.explain(X.iloc[0], mode="summary")
print("wheel smoke check passed")
