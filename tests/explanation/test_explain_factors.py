import numpy as np
import pytest

from quelm_free import QUELM


def _select(c, prop=0.9, cap=7, aim="increase", **kw):
    return QUELM()._select_explained_factors(np.asarray(c, dtype=float), prop, cap, aim, **kw)


@pytest.mark.parametrize("c, cap, k, label, residual, perc", [
    # A left-out share below 1e-6 counts as nothing left out, the label stays plural.
    ([1.0, 2.5e-7, 2.5e-7], 7, 1, "2 other factors", 0, 99.0),
    ([0.9655, 0.01725, 0.01725], 7, 1, "2 other factors", 4, 96.0),
    # The cap is reached with one feature left: it is taken too.
    ([1.0] * 8, 7, 8, None, 0, 100.0),
    ([1.0] * 9, 7, 7, "2 other factors", 23, 77.0),
    ([5.0], 7, 1, None, 0, 100.0),
    ([3.0, -1.0], 7, 2, None, 0, 100.0),
])
def test_selection(c, cap, k, label, residual, perc):
    sel = _select(c, cap=cap)
    assert sel.k == k
    assert sel.left_out_label == label
    assert sel.residual_contrib_perc == residual
    assert sel.perc_explained == perc
    assert sel.num_left_out == len(c) - k
    assert sorted(sel.positions.tolist() + sel.outside.tolist()) == list(range(len(c)))


def test_negligible_left_out_share_gives_integer_zeros():
    sel = _select([1.0, 2.5e-7, -2.5e-7])
    assert (sel.prop_left_out, sel.others_sum, sel.others_sum_abs) == (0, 0, 0)
    assert all(type(v) is int for v in (sel.prop_left_out, sel.others_sum, sel.others_sum_abs))


def test_twelve_equal_contributions_under_the_closest_profile_cap():
    sel = _select([0.5] * 12, cap=9, round_left_out=False, adverb_suffix=" ")
    assert sel.k == 9
    assert sel.left_out_label == "3 other factors"
    assert sel.residual_contrib_perc == pytest.approx(25)
    assert sel.others_sum == pytest.approx(1.5)
    assert sel.adverb == "entirely "


def test_selected_positions_come_by_decreasing_magnitude():
    sel = _select([0.1, -4.0, 2.0, 0.05, 0.02, -0.01], prop=0.9)
    assert sel.positions.tolist() == [1, 2]
    assert sel.outside.tolist() == [0, 3, 4, 5]
    assert sel.others_sum == pytest.approx(0.16)
    assert sel.others_sum_abs == pytest.approx(0.18)
    assert sel.residual_contrib_perc == 3


@pytest.mark.parametrize("c, aim, adverb", [
    ([5.0, 5.0, 0.2, -0.01], "increase", "mainly"),
    ([5.0, 5.0, 0.2, 0.0], "increase", "entirely"),
    ([5.0, 5.0, -0.3, 0.05], "decrease", "mainly"),
    ([5.0, -5.0], "increase", "entirely"),
])
def test_adverb_follows_left_out_contributions_against_the_aim(c, aim, adverb):
    assert _select(c, prop=0.9, aim=aim).adverb == adverb


def test_all_zero_contributions_leave_nothing_to_explain():
    sel = _select([0.0, 0.0, 0.0])
    assert sel.k == 1
    assert (sel.prop_left_out, sel.residual_contrib_perc, sel.others_sum,
            sel.others_sum_abs) == (0, 0, 0, 0)
    assert sel.perc_explained == 100.0
    assert sel.adverb == "entirely"


@pytest.mark.parametrize("prop, k", [(0.0, 1), (-1.0, 1), (2.0, 4)])
def test_unchecked_share(prop, k):
    assert _select([4.0, 3.0, 2.0, 1.0], prop=prop).k == k
