"""The engine refuses malformed arguments with exceptions and sizes its threads to the CPUs
allowed."""
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import numpy as np
import pytest

from quelm_free import _engine

HERE = Path(__file__).parent


def _run(code_or_script, *args):
    """Run Python in a fresh process with this test run's environment (sanitizer preloads
    included)."""
    code = [str(code_or_script)] if isinstance(code_or_script, Path) else ["-c", code_or_script]
    command = [sys.executable, *code, *args]
    return subprocess.run(command, capture_output=True, text=True, timeout=600,
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))


def test_every_binding_survives_malformed_arguments():
    proc = _run(HERE / "engine_fuzz.py", "500")
    last = proc.stdout.strip().splitlines()[-1:] or ["<no output>"]
    assert proc.returncode == 0, (
        f"exit status {proc.returncode} after {last[0]}\n{proc.stdout[-2000:]}\n"
        f"{proc.stderr[-4000:]}")
    assert last == ["done"]


@pytest.mark.parametrize("args", [
    ([[3.0, 2.0, 1.0]], [np.zeros((3, 2))], []),
    ([[]], [np.zeros((0, 0))], [1.0, 0.5]),
    ([[1.0, 0.5]], [np.zeros((2, 1))], [1.0, 0.0]),
])
def test_error_table_refuses_penalties_it_cannot_use(args):
    with pytest.raises(ValueError, match="error_table"):
        _engine.error_table(*args)


_PINNED = textwrap.dedent("""
    import io, contextlib, os, sys
    import numpy as np, pandas as pd
    if sys.argv[1] == "pinned":
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
    from quelm_free import QUELM, _engine
    rng = np.random.default_rng(5)
    n, p = 6000, 8  # large enough for the split search to use every thread allowed
    X = pd.DataFrame(rng.normal(size=(n, p)), columns=[f"f{j}" for j in range(p)])
    y = pd.Series(np.where(X.f0 > 0, X.f1, -X.f2) + 0.1 * rng.normal(size=n))
    model = QUELM(max_depth=2)
    with contextlib.redirect_stdout(io.StringIO()):
        model.fit(X, y, CV="none", verboseCV=0)
    print(_engine.hardware_threads())
    print(" ".join(float(v).hex() for v in model.predict(X)))
""")


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity"), reason="needs CPU affinity")
def test_a_process_pinned_to_one_cpu_runs_one_thread_with_the_same_results():
    free, pinned = _run(_PINNED, "free"), _run(_PINNED, "pinned")
    assert free.returncode == 0 and pinned.returncode == 0, free.stderr + pinned.stderr
    free_threads, free_preds = free.stdout.splitlines()
    pinned_threads, pinned_preds = pinned.stdout.splitlines()
    assert int(pinned_threads) == 1
    assert 1 <= int(free_threads) <= len(os.sched_getaffinity(0))
    assert pinned_preds == free_preds
