"""Expected duration of the final fit after cross-validation has chosen the depth.

The work of growing a tree is counted in least-squares fits: the split search
of one level costs about rows x numeric columns fits, and each leaf's
relaxed-lasso fit costs ``C_Relasso`` fits, a multiplier read off measured
benchmarks by leaf size. The minutes per fit are calibrated on the
cross-validation that has just run.
"""
import numpy as np
from scipy.interpolate import LinearNDInterpolator
from scipy.spatial import cKDTree

# Measured cost of one relaxed-lasso leaf fit, in least-squares fits, for a
# leaf of N rows and P columns: rows of (N, P, C).
BENCHMARKS = np.array(
    [
        [5, 2, 5343],
        [20, 5, 8075],
        [20, 10, 8335],
        [80, 5, 6824],
        [80, 10, 4482],
        [80, 20, 2076],
        [320, 5, 4511],
        [320, 10, 2788],
        [320, 20, 1371],
        [1280, 5, 1276],
        [1280, 10, 304],
        [1280, 20, 214],
        [5000, 5, 434],
        [5000, 10, 231],
        [5000, 20, 125],
        [20000, 5, 402],
        [20000, 10, 231],
        [20000, 20, 121],
    ]
)


def get_relasso_multiplier(n_current, p_current, benchmarks):
    """Cost of one leaf-model fit on ``n_current`` rows and ``p_current`` columns.

    Inside the convex hull of the benchmark points (N, P) the cost is the
    piecewise-linear interpolation of C over their Delaunay triangulation.
    Outside it is 0.25 x the C of the nearest benchmark point plus 0.75 x a
    linear formula in (n / p, n, p). The result is not clamped.
    """
    points = benchmarks[:, :2]
    values = benchmarks[:, 2]
    interpolator = LinearNDInterpolator(points, values)
    multiplier = float(np.asarray(interpolator(n_current, p_current)).ravel()[0])
    if np.isnan(multiplier):
        _, nearest_index = cKDTree(points).query([n_current, p_current], k=1)
        multiplier_KDT = values[nearest_index]
        multiplier_OLS = (5873.67041 - 1.1817794 * (n_current / p_current)
                          - 0.0416102 * n_current - 230.25634 * p_current)
        multiplier = 0.25 * multiplier_KDT + 0.75 * multiplier_OLS
    return float(multiplier)


def _leaf_cost(n_leaf_avg, p_root):
    """Cost ``C_Relasso`` of one leaf fit of the final tree, shifted at the ends
    of the benchmarked leaf sizes and kept within [100, 50000]."""
    C_Relasso = get_relasso_multiplier(n_leaf_avg, p_root, BENCHMARKS)
    if n_leaf_avg < 160:
        C_Relasso = C_Relasso * 0.6666666666666666 + 1952.0
    elif n_leaf_avg > 930:
        C_Relasso = C_Relasso * 0.6666666666666666 + 123.66666666666666
    return min(max(100, C_Relasso), 50000)


def _expected_minutes(n_root, p_root, depth_list, times_each_depth_tested, n_folds,
                      prop_numeric_vars, C_Relasso, CV_tot_minutes, max_depth):
    """Minutes the final fit of depth ``max_depth`` is expected to take.

    ``times_each_depth_tested`` gives, per candidate depth, the number of folds
    that scored it. Returns NaN when the cross-validation's work is zero or its
    time unknown, so that no estimate can be calibrated.
    """
    n_ratio = (n_folds - 1) / n_folds
    depths = np.asarray(depth_list, dtype=float)
    split_work_by_depth = depths * (n_root / 2) * n_ratio * p_root * prop_numeric_vars
    leaf_work_by_depth = 2.0 ** depths * C_Relasso
    num_OLS_by_depth = split_work_by_depth + leaf_work_by_depth
    total_work = float(np.sum(np.asarray(times_each_depth_tested, dtype=float) * num_OLS_by_depth))
    if not total_work > 0 or CV_tot_minutes is None or not np.isfinite(CV_tot_minutes):
        return float("nan")
    time4OLS = CV_tot_minutes / total_work
    final_split_work = max_depth * n_root * p_root * prop_numeric_vars
    final_leaf_work = 2.0 ** max_depth * C_Relasso
    num_OLS_at_opt_depth = final_split_work + final_leaf_work
    return num_OLS_at_opt_depth * (time4OLS / n_ratio)


def _proportion_numeric(p_root, catvar):
    if catvar is None:
        return 1
    num_numeric = p_root - len(catvar)
    return max(num_numeric / p_root, 0.5 / p_root)


def _recorded(self, name):
    """Whether this training's cross-validation left the result `name`; the
    estimator is fresh, so any result on it is this training's."""
    return vars(self).get(name) is not None


def _print_time_estimate(self, CV, depth_list, verboseCV):
    """Announce the depth chosen by cross-validation and the expected time of
    the final fit, from the results this training's cross-validation recorded.

    The leaf cost is always computed; nothing prints when ``verboseCV`` is 0,
    and the expected time is left out when this training recorded no fold
    results or no time to calibrate on (a single candidate depth).
    """
    n_leaf_avg = self.n_root / 2 ** self.max_depth
    C_Relasso = _leaf_cost(n_leaf_avg, self.p_root)
    if not verboseCV > 0:
        return
    print("Proceeding to train a Relaxed Lasso Tree with CV-optimized max depth of "
          f"{self.max_depth}.")
    if not _recorded(self, "CV_tot_minutes"):
        return
    if CV == "pro" and _recorded(self, "ProCV_R2_results"):
        times_each_depth_tested = np.sum(~np.isnan(np.asarray(self.ProCV_R2_results, dtype=float)),
                                         axis=0)
    elif _recorded(self, "regCV_R2_results"):
        n_rows = np.asarray(self.regCV_R2_results).shape[0]
        times_each_depth_tested = np.full(len(depth_list), n_rows)
    else:
        return
    time_optD = _expected_minutes(
        self.n_root, self.p_root, depth_list, times_each_depth_tested, self.n_folds,
        _proportion_numeric(self.p_root, self.catvar), C_Relasso, self.CV_tot_minutes,
        self.max_depth,
    )
    if not np.isfinite(time_optD):
        return
    auto_time = self._get_smart_time(time_optD * 60, rnd=None)
    print("Expected time to completion: ~" + auto_time)
