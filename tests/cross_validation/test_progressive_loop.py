"""The progressive fold loop and driver, with scripted fold scores."""
import math

import numpy as np
import pytest
from sklearn.model_selection import KFold

from by_hand import in_training
from quelm_free import QUELM
from quelm_free.cross_validation import progressive as pcv

nan = np.nan


@pytest.fixture
def scripted(monkeypatch):
    """Replace the scoring of a fold by fixed error ratios per variant.

    ``scripted(plain, gt=None, avg=None, both=None)`` takes folds x depth
    positions tables; a fold writes only its alive positions, as real scoring does.
    """
    seen = []

    def install(plain, gt=None, avg=None, both=None):
        tables = [np.asarray(plain if t is None else t, dtype=float)
                  for t in (plain, gt, avg, both)]

        def fake_score_fold(settings, data, fold, i, trunc_list, depth_list, alive_ix, verbose):
            seen.append(list(alive_ix))
            rows = np.full((4, len(depth_list)), np.nan)
            for row, table in zip(rows, tables):
                row[alive_ix] = table[i, alive_ix]
            return pcv.FoldScores(rows, None)

        monkeypatch.setattr(pcv, "score_fold", fake_score_fold)
        return seen

    return install


def _estimator(TS=False):
    est = in_training(QUELM())
    est.TS = TS
    est.truncGlobal = False
    est.gamma = 1
    return est


def _run_loop(est, k, verbose=0, seCV=0.1, n=40, depth_list=None):
    X = np.arange(n * 2, dtype=float).reshape(n, 2)
    y = np.arange(n, dtype=float)
    depth_list = depth_list or list(range(k))
    return est._ProCV_result(k, KFold(k, shuffle=True, random_state=0), [3, -1], X, y, 2,
                             depth_list, list(depth_list), seCV, 0.0, verbose)


def test_full_run_drops_one_depth_per_fold_from_the_second(scripted, capsys):
    # Depth 3 is worst, then 2, then 0: depth 1 survives.
    plain = np.tile([0.5, 0.2, 0.6, 0.9], (4, 1))
    seen = scripted(plain, avg=plain + 0.01)
    est = _estimator()
    out = _run_loop(est, 4, verbose=1)
    assert len(out) == 6
    result, gt, avg, both, depth_list_copy, alive_ix = out
    assert seen == [[0, 1, 2, 3], [0, 1, 2, 3], [0, 1, 2], [0, 1]]
    assert alive_ix == [1]
    assert depth_list_copy[1] == 1
    assert all(math.isnan(d) for j, d in enumerate(depth_list_copy) if j != 1)
    assert [int(np.sum(~np.isnan(r))) for r in result] == [4, 4, 3, 2]
    # The averaging variant's matrix comes third, the combined one fourth.
    assert avg[0, 0] == pytest.approx(0.51) and both[0, 0] == 0.5
    assert est.n_root_cv_avg == 30
    printed = capsys.readouterr().out
    assert printed.count("\r") == 4 and "\n" not in printed
    assert printed.endswith(f"    Progress: [{'█' * 40}] 100%\r")


def test_fold_time_lines_and_fold_size_warning(scripted, capsys):
    scripted(np.tile([0.5, 0.6], (2, 1)))
    est = _estimator()
    # Five rows, two folds: training folds of 2 and 3 rows, at most p + 1 = 3.
    _run_loop(est, 2, verbose=2, n=5)
    out = capsys.readouterr().out
    lines = out.split("\n")
    assert lines[0] == ("⚠️ Careful: n (2) ≤ p + 1 (3), "
                        "so proCV results in this fold may be unreliable.")
    assert lines[1].startswith("    Fold 1 finished in ") and lines[1].endswith(".")
    # The second fold's warning is printed while the progress line is shown:
    # it ends that line, whole, and starts on a line of its own.
    assert lines[2] == f"    Progress: [{'█' * 20}{' ' * 20}] 50%\r"
    assert lines[3].startswith("⚠️ Careful: n (3)")
    assert lines[4].startswith("    Fold 2 finished in ")
    assert lines[5] == f"    Progress: [{'█' * 40}] 100%\r"


@pytest.mark.parametrize(
    "variant, truncGlobal, gamma, notice",
    [
        ("plain", False, 1, None),
        ("gt", True, 1, "Global truncation enabled based on CV results"),
        ("avg", False, 0.1, "Leaf mean averaging enabled based on CV results"),
        ("both", True, 0.1,
         "Global truncation and leaf mean averaging enabled based on CV results"),
    ],
)
def test_early_stop_in_second_fold(scripted, capsys, variant, truncGlobal, gamma, notice):
    base = np.tile([0.3, 0.2, 0.25, 0.4, 0.5], (5, 1))
    tables = {v: base.copy() for v in ("plain", "gt", "avg", "both")}
    tables[variant][:, 2] = 0.001  # only depth 2 qualifies, in one variant
    scripted(tables["plain"], tables["gt"], tables["avg"], tables["both"])
    est = _estimator()
    out = _run_loop(est, 5, verbose=0, depth_list=[0, 1, 2, 3, 4])
    assert out == (2,)
    assert (est.truncGlobal, est.gamma) == (truncGlobal, gamma)
    final = est.ProCV_R2_Final_results
    assert final[:2].tolist() == [0.999, 0.999] and np.isnan(final[2:]).all()
    assert est.R2_CV_Avg == pytest.approx(0.999)
    assert np.isnan(est.ProCV_R2_results[2:]).all()
    assert est.ProCV_R2_results_GT[0, 2] == pytest.approx(1 - tables["gt"][0, 2])
    assert est.ProCV_R2_results_gamma01[0, 2] == pytest.approx(1 - tables["avg"][0, 2])
    assert est.ProCV_R2_results_both[0, 2] == pytest.approx(1 - tables["both"][0, 2])
    assert est.n_root_cv_avg == 32
    expected = ([notice] if variant in ("avg", "both") else []) + [
        "✨ High-accuracy threshold (99%+) met. CV stopped after 2 folds (out of 5)."]
    assert capsys.readouterr().out.splitlines() == expected


def test_early_stop_in_last_fold_stores_fold_sizes_in_time_series_mode(scripted, capsys):
    est = _estimator(TS=True)
    # Two depths: the second fold is the last; its mean reaches the bar only then.
    scripted([[0.015, 0.5], [0.001, 0.5]])
    out = _run_loop(est, 2, verbose=1, n=30)
    assert out == (0,)
    assert est.n_in_folds == [15, 15]
    printed = capsys.readouterr().out
    assert f"    Progress: [{'█' * 40}] 100%\r" in printed
    assert "\n  > Progressive CV completed. Time elapsed: " in printed
    assert printed.splitlines()[-1] == "✨ High-accuracy threshold (99%+) met."


def test_first_fold_never_stops_early(scripted):
    est = _estimator()
    scripted([[0.0, 0.5, 0.6], [0.5, 0.5, 0.6], [0.5, 0.5, 0.6]])
    out = _run_loop(est, 3)
    assert len(out) == 6  # mean 0.33 after two folds: no stop
