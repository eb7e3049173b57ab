"""The second progressive fold, scored beside the first on the same estimator."""
import contextlib
import io
import threading
import warnings

import numpy as np
import pytest
from sklearn.model_selection import KFold

from by_hand import in_training
from quelm_free import QUELM
from quelm_free.cross_validation import progressive as pcv
from quelm_free.cross_validation.fold_core import FoldTree


def _fit(ahead, monkeypatch, table):
    """A default fit with the second fold run ahead or not, and its report."""
    started = []
    real_second = pcv._SecondFold

    def spy(*args, **kwargs):
        started.append(args[1])
        return real_second(*args, **kwargs)

    X, y = table(300, 7, 0.3)
    est = in_training(QUELM())
    with monkeypatch.context() as mp, contextlib.redirect_stdout(io.StringIO()) as out:
        mp.setattr(pcv, "_SecondFold", spy)
        if not ahead:
            mp.setattr(pcv, "_second_fold_ahead", lambda *args: False)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            est.fit(X, y)
    assert started == ([1] if ahead else [])
    return est, out.getvalue(), X


def _nodes(node):
    if node is None:
        return []
    return ([(node.node_id, node.split_type, node.feature_index, node.threshold, node.n,
              np.asarray(node.betas, dtype=float).tobytes())]
            + _nodes(node.left) + _nodes(node.right))


def test_a_fit_with_the_second_fold_ahead_is_the_sequential_fit(monkeypatch, two_regime_table):
    ahead, printed_ahead, X = _fit(True, monkeypatch, two_regime_table)
    alone, printed_alone, _ = _fit(False, monkeypatch, two_regime_table)
    for table in ("ProCV_R2_results", "ProCV_R2_results_GT", "ProCV_R2_results_gamma01",
                  "ProCV_R2_results_both", "ProCV_R2_Final_results"):
        assert np.array_equal(getattr(ahead, table), getattr(alone, table), equal_nan=True), table
    for name in ("max_depth", "gamma", "truncGlobal", "R2_CV_Avg", "n_root_cv_avg", "Lasso"):
        assert getattr(ahead, name) == getattr(alone, name), name
    assert ahead.max_depth >= 1 and _nodes(ahead.root) == _nodes(alone.root)
    assert np.array_equal(ahead.predict(X), alone.predict(X))
    strip = lambda text: [line for line in text.splitlines() if "elapsed" not in line]  # noqa: E731
    assert strip(printed_ahead) == strip(printed_alone)


def _run_loop(est, k=3, verbose=0, n=60):
    X = np.arange(n * 2, dtype=float).reshape(n, 2)
    y = np.arange(n, dtype=float) % 7
    return est._ProCV_result(k, KFold(k, shuffle=True, random_state=0), [3, -1], X, y, 2,
                             list(range(k)), list(range(k)), 0.1, 0.0, verbose)


def _estimator():
    est = in_training(QUELM())
    est.TS, est.truncGlobal, est.gamma, est.Lasso = False, False, 1, False
    return est


def _rows(value, k=3):
    return np.full((4, k), value)


def test_the_second_fold_runs_beside_the_first_on_the_same_records(monkeypatch):
    threads, records = {}, {}

    def fake_score_fold(settings, data, fold, i, *rest):
        threads[i], records[i] = threading.current_thread(), (settings, data)
        return pcv.FoldScores(_rows(0.5 + i / 10), FoldTree(f"tree {i}", i + 1, {"order": i}))

    monkeypatch.setattr(pcv, "score_fold", fake_score_fold)
    est = _estimator()
    est.gamma = 0.5
    result = _run_loop(est)[0]
    assert threads[1] is not threads[0] and threads[0] is threading.current_thread()
    assert threads[2] is threads[0]
    assert all(seen[0] is records[0][0] and seen[1] is records[0][1]
               for seen in records.values())
    assert result[:, 0].tolist() == [0.5, 0.6, 0.7]
    # the last fold's tree, depth and order are left on the estimator, and gamma at 1
    assert (est.root, est.max_depth, est.sorted_ix_dict) == ("tree 2", 3, {"order": 2})
    assert est.gamma == 1


@pytest.mark.parametrize("failing", [0, 1])
def test_a_failing_fold_is_raised_once_both_first_folds_have_run(monkeypatch, failing):
    finished = []

    def fake_score_fold(settings, data, fold, i, *rest):
        if i == failing:
            raise RuntimeError(f"fold {i}")
        finished.append(i)
        return pcv.FoldScores(_rows(0.5), None)

    monkeypatch.setattr(pcv, "score_fold", fake_score_fold)
    with pytest.raises(RuntimeError, match=f"fold {failing}"):
        _run_loop(_estimator())
    assert finished == [1 - failing]


def test_folds_that_print_their_steps_run_one_at_a_time(monkeypatch, capsys):
    threads = set()

    def fake_score_fold(*args):
        threads.add(threading.current_thread())
        return pcv.FoldScores(_rows(0.5), None)

    monkeypatch.setattr(pcv, "score_fold", fake_score_fold)
    _run_loop(_estimator(), verbose=3)
    assert threads == {threading.current_thread()}


# A fold of more training cells than the bound keeps the processors busy on its
# own: the second one waits for it instead of holding its trees beside it.
@pytest.mark.parametrize("train_rows, p, verbose, ahead", [
    (40, 5, 1, True),     # 200 cells: at the bound
    (41, 5, 1, False),    # 205 cells: above it
    (20, 10, 1, True),
    (21, 10, 1, False),
    (40, 5, 3, False),    # the folds print their lines
])
def test_the_second_fold_goes_ahead_only_on_folds_within_the_cell_bound(
        monkeypatch, train_rows, p, verbose, ahead):
    monkeypatch.setattr(pcv, "_AHEAD_CELLS", 200)
    y = np.arange(100, dtype=float)
    splits = [(np.arange(10), np.arange(10, 20)),
              (np.arange(train_rows), np.arange(train_rows, train_rows + 10))]
    assert pcv._second_fold_ahead(y, p, splits, verbose) is ahead
