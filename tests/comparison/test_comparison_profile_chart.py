import numpy as np
import pytest

from quelm_free.comparison.ordering import best_circular_order, greedy_circular_sort


@pytest.fixture
def calls(est, monkeypatch):
    """Chart calls made by the driver, recorded instead of drawn."""
    made = []
    for name in ("_plot_dumbbell", "_plot_radar", "_plot_radar_plotly"):
        monkeypatch.setattr(est, name, lambda *a, _name=name, **k: made.append((_name, a, k)))
    return made


def test_two_features_reach_the_dumbbell_unclipped_in_given_order(est, calls):
    est._plot_profile_comparison(np.array(["a", "b"]), [12, 5], [0, 5], "Moderate", 100,
                                 [0, 5], [10, 5], "run1")
    (name, args, kwargs), = calls
    assert name == "_plot_dumbbell" and kwargs == {}
    features, v1, v2, explained, title, filename = args
    assert features.tolist() == ["a", "b"]
    assert v1.tolist() == [1.2, 0.0] and v2.tolist() == [0.0, 0.0]  # zero range divides by 1
    assert (explained, title, filename) == \
        (100, "QUELM™ Profile Comparison (Moderate Similarity)", "run1")


def test_without_both_bounds_each_feature_spans_the_two_profiles(est, calls):
    est._plot_profile_comparison(np.array(["a", "b", "c"]), [3, 1, 4], [1, 2, 4], "High", 50,
                                 [0, 0, 0], None)
    (name, args, _), = calls
    scaled = dict(zip(args[0], zip(args[1], args[2])))
    assert scaled == {"a": (0.98, 0.02), "b": (0.02, 0.98), "c": (0.02, 0.02)}


@pytest.mark.parametrize("n", [4, 7, 10, 11])
def test_radar_gets_clipped_values_in_the_chosen_circular_order(est, calls, n):
    rng = np.random.default_rng(n)
    features = np.array([f"f{i}" for i in range(n)])
    v1, v2 = rng.uniform(-2, 12, n), rng.uniform(0, 10, n)
    est._plot_profile_comparison(features, v1, v2, "Low", 80, np.zeros(n), np.full(n, 10.0), "r")
    (name, args, kwargs), = calls
    assert name == "_plot_radar" and kwargs == {}
    assert args[3:] == (80, "QUELM™ Profile Comparison (Low Similarity)", "r")
    s1, s2 = np.clip(v1 / 10, 0.02, 0.98), np.clip(v2 / 10, 0.02, 0.98)
    if n < 10:
        order = best_circular_order(s1, s2)
        expected = features[order], s1[order], s2[order]
    else:
        e1, e2, ef = greedy_circular_sort(n, s1, s2, features)
        expected = ef, e1, e2
    assert args[0].tolist() == expected[0].tolist()
    np.testing.assert_array_equal(args[1], expected[1])
    np.testing.assert_array_equal(args[2], expected[2])


def test_notebook_saves_the_radar_without_showing_then_shows_the_interactive_one(
        est, calls, notebook):
    est._plot_profile_comparison(np.array(["a", "b", "c"]), [1, 2, 3], [3, 2, 1], "Low", 80)
    assert [(c[0], c[2]) for c in calls] == [("_plot_radar", {"plot": False}),
                                            ("_plot_radar_plotly", {})]
    assert len(calls[1][1]) == 6


@pytest.mark.parametrize("kwargs, match", [
    (dict(values1=[1, 2]), "features has 3, values1 has 2"),
    (dict(train_mins=[0, 0], train_maxs=[1, 1, 1]), "train_mins has 2"),
    (dict(filename="a/b"), "filename"),
])
def test_bad_input_is_refused_before_any_chart(est, calls, kwargs, match):
    args = dict(features=np.array(["a", "b", "c"]), values1=[1, 2, 3], values2=[3, 2, 1],
                similarity="Low", explained_diff=80)
    args.update(kwargs)
    with pytest.raises(ValueError, match=match):
        est._plot_profile_comparison(**args)
    assert not calls


def test_end_to_end_radar_file(est, charts):
    est._plot_profile_comparison(np.array(["a", "b", "c", "d"]), [1, 2, 3, 4], [4, 3, 2, 1],
                                 "Very high", 100, None, None, "run1")
    assert [s[1] for s in charts["saved"]] == ["Radar_chart_run1.png"]
