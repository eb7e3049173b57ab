"""Import-time behaviour, checked in fresh interpreters."""
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

SRC = str(Path(__file__).resolve().parents[2] / "src")
FIRST_USE = str(Path(__file__).resolve().with_name("first_use.py"))

# Libraries the package imports only inside the methods that use them.
HEAVY = ("shap", "plotly", "statsmodels", "PyALE", "IPython", "matplotlib", "matplotlib.pyplot")
INLINE = "module://matplotlib_inline.backend_inline"

# Makes `import <name>` fail for the listed top-level packages.
BLOCK_IMPORTS = """
import sys
class _Block:
    def __init__(self, names): self.names = names
    def find_spec(self, name, path=None, target=None):
        if name.split(".")[0] in self.names:
            raise ImportError("blocked: " + name)
sys.meta_path.insert(0, _Block({names!r}))
"""


def run(code, *flags, env=None, cwd=None):
    full_env = dict(os.environ, PYTHONPATH=SRC, MPLBACKEND="Agg")
    for name, value in (env or {}).items():
        if value is None:
            full_env.pop(name, None)
        else:
            full_env[name] = value
    return subprocess.run([sys.executable, *flags, "-c", textwrap.dedent(code)],
                          capture_output=True, text=True, env=full_env, timeout=300, cwd=cwd)


def test_import_prints_nothing_and_switches_stdout_to_utf8():
    done = run("""
        import sys
        import quelm_free
        sys.stderr.write(sys.stdout.encoding)
    """, "-W", "always", env={"PYTHONIOENCODING": "latin-1"})
    assert done.returncode == 0, done.stderr
    assert done.stdout == ""
    assert done.stderr == "utf-8"


@pytest.mark.parametrize("stream", ["None", "Plain()"])
def test_stdout_without_reconfigure_is_left_alone(stream):
    done = run(f"""
        import sys
        class Plain:
            def write(self, text): return len(text)
            def flush(self): pass
        replacement = {stream}
        sys.stdout = replacement
        import quelm_free
        assert sys.stdout is replacement
    """)
    assert done.returncode == 0, done.stderr


def test_warning_filters_silence_three_categories_and_their_subclasses():
    done = run("""
        import warnings
        import quelm_free
        from sklearn.exceptions import ConvergenceWarning
        for category in (FutureWarning, DeprecationWarning, UserWarning, ConvergenceWarning):
            warnings.warn("silenced " + category.__name__, category)
        warnings.warn("shown", RuntimeWarning)
    """, "-W", "always")
    assert done.returncode == 0, done.stderr
    assert "silenced" not in done.stderr
    assert "RuntimeWarning: shown" in done.stderr


@pytest.mark.parametrize("configure", ["", "logging.basicConfig(level=logging.DEBUG)"])
def test_import_leaves_the_root_logger_as_it_was(configure):
    done = run(f"""
        import logging
        {configure}
        root = logging.getLogger()
        before = (root.level, list(root.handlers))
        import quelm_free
        assert (root.level, list(root.handlers)) == before, (root.level, root.handlers)
    """)
    assert done.returncode == 0, done.stderr


def test_import_loads_none_of_the_heavy_libraries():
    done = run(f"""
        import sys
        import quelm_free
        loaded = [name for name in {HEAVY!r} if name in sys.modules]
        assert loaded == [], loaded
    """)
    assert done.returncode == 0, done.stderr


@pytest.mark.parametrize("backend", ["Agg", INLINE])
def test_every_method_works_on_first_use(tmp_path, backend):
    """In a script and in a notebook (detected by its plotting backend)."""
    done = subprocess.run([sys.executable, "-W", "always", FIRST_USE], capture_output=True,
                          text=True, timeout=300, cwd=tmp_path,
                          env=dict(os.environ, PYTHONPATH=SRC, MPLBACKEND=backend))
    assert done.returncode == 0, done.stderr
    assert done.stdout.endswith("every method worked\n")
    assert "silenced" not in done.stderr


def test_first_explain_and_compare_in_a_notebook_write_nothing_to_standard_error(tmp_path):
    """In a Jupyter kernel without ipywidgets (as tqdm detects one), where
    tqdm's automatic progress bar warns when shap imports it."""
    done = run(BLOCK_IMPORTS.format(names={"ipywidgets"}) + textwrap.dedent("""
        import types
        for name in ("ipykernel", "ipykernel.zmqshell"):
            sys.modules[name] = types.ModuleType(name)
        import IPython

        class ZMQInteractiveShell:
            class events:
                register = staticmethod(lambda *args: None)

        IPython.get_ipython = ZMQInteractiveShell
        import numpy as np
        import pandas as pd
        import plotly.io
        import quelm_free

        plotly.io.show = lambda *args, **kwargs: None  # no browser
        rng = np.random.default_rng(0)
        X = pd.DataFrame(rng.uniform(0, 1, size=(80, 3)), columns=["a", "b", "c"])
        y = pd.Series(np.where(X["a"] <= 0.5, 1 + 2 * X["b"], 3 - X["c"]))
        model = quelm_free.QUELM(max_depth=1)
        model.fit(X, y, CV="none")
        assert "shap" not in sys.modules
        model.explain(X.iloc[0], filename="explained")
        model.compare(X.iloc[0], X.iloc[1], filename="compared")
        print("explained and compared")
    """), "-W", "always", env={"MPLBACKEND": INLINE}, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.endswith("explained and compared\n")
    assert done.stderr == ""


def test_fit_and_predict_need_none_of_the_heavy_libraries():
    """Without them the import, a fit, predictions and the printed model work; a
    method that needs one fails with the library's own import error."""
    blocked = {name.split(".")[0] for name in HEAVY}
    done = run(BLOCK_IMPORTS.format(names=blocked) + textwrap.dedent("""
        import numpy as np
        import quelm_free
        X = np.random.default_rng(0).normal(size=(60, 2))
        model = quelm_free.QUELM(max_depth=1)
        model.fit(X, X[:, 0] + X[:, 1], CV="none")
        model.predict(X)
        model.print_model()
        print("model printed")
        quelm_free.ale
    """))
    assert done.returncode != 0
    assert done.stdout.endswith("model printed\n")
    assert done.stderr.endswith("ImportError: blocked: PyALE\n")


@pytest.mark.parametrize("limit", [None, 2])
def test_import_and_a_fit_leave_the_blas_thread_counts_as_they_were(limit):
    done = run(f"""
        import contextlib, io
        import numpy as np, scipy.linalg
        from threadpoolctl import threadpool_info, threadpool_limits
        if {limit!r}:
            threadpool_limits(limits={limit!r}, user_api="blas")
        counts = lambda: {{lib["filepath"]: lib["num_threads"] for lib in threadpool_info()
                           if lib["user_api"] == "blas"}}
        before = counts()
        import quelm_free
        assert counts() == before, (counts(), before)
        X = np.random.default_rng(0).normal(size=(200, 3))
        with contextlib.redirect_stdout(io.StringIO()):
            quelm_free.QUELM().fit(X, X[:, 0] - X[:, 1], TS=True)
        assert counts() == before, (counts(), before)
    """)
    assert done.returncode == 0, done.stderr


def test_import_chooses_no_plotting_backend():
    done = run("""
        import matplotlib
        import quelm_free
        # pyplot resolves the backend lazily; the import must not force it.
        assert matplotlib.rcParams._get_backend_or_none() is None
    """, env={"MPLBACKEND": None})
    assert done.returncode == 0, done.stderr


def test_module_defines_the_public_names():
    import quelm_free

    for name in ["Node", "TargetEncoderWrapper", "QUELM", "_check_copy_and_writeable",
                 "_alpha_grid", "_relasso_path_residues", "relasso_path", "RelaxedLasso",
                 "RelaxedLassoCV2"]:
        assert hasattr(quelm_free, name), name
