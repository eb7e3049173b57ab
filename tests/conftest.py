import os

# Charts are drawn off screen in tests.
os.environ.setdefault("MPLBACKEND", "Agg")
