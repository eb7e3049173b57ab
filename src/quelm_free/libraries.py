"""The heavy libraries a few methods need, imported when one of them first runs.

shap, statsmodels, PyALE and IPython take seconds and hundreds of megabytes
to import, and a script that only fits and predicts needs none of them, so the
package does not import them with itself. `load` imports one on first use
(later calls find it in Python's module cache) and leaves the process as the
package's own import leaves it:

- statsmodels, IPython (through shap) and others add warning filters of their
  own when imported, at the front of the list, where they would stand before
  the package's filters and show warnings the package silences. The import
  runs with the filters saved and put back, so the warnings a library raises
  are silenced as before; the filters it brings are all for subclasses of the
  silenced categories, which the package's filters matched first when it
  imported these libraries at start-up.
- PyALE configures the root logger when it is imported; the package leaves
  logging as the caller set it up, so the root logger's level and handlers
  are put back.
- shap imports tqdm's automatic progress bar, which in a notebook without
  ipywidgets warns on standard error that it found no widgets. The package
  runs shap's explainer without its progress bar, so tqdm's warnings are
  ignored while a library is imported.
"""
import importlib
import logging
import sys
import warnings


def _ignore_progress_bar_warnings():
    """Ignore tqdm's warnings (in the filters in force), when tqdm is installed."""
    try:
        from tqdm import TqdmWarning
    except ImportError:
        return
    warnings.simplefilter("ignore", TqdmWarning)


def load(name):
    """The module `name` (such as "shap" or "statsmodels.tsa.stattools"), imported
    on first use with the process's warning filters and root logger kept as they were.

    A library that is missing or fails to import raises its own error.
    """
    module = sys.modules.get(name)
    if module is not None:
        return module
    root = logging.getLogger()
    level, handlers = root.level, list(root.handlers)
    try:
        with warnings.catch_warnings():
            _ignore_progress_bar_warnings()
            return importlib.import_module(name)
    finally:
        for handler in list(root.handlers):
            if handler not in handlers:
                root.removeHandler(handler)
        root.setLevel(level)


def ECDF(values):
    """statsmodels' empirical distribution function of `values`."""
    return load("statsmodels.distributions.empirical_distribution").ECDF(values)
