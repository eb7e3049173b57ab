import numpy as np
import pytest

from by_hand import with_model
from quelm_free import QUELM
from quelm_free.node import Node


def _model(y_LB=-np.inf, y_UB=np.inf, Ymin_root=0.0, Ymax_root=10.0):
    model = with_model(QUELM())
    model.y_LB, model.y_UB, model.Ymin_root, model.Ymax_root = y_LB, y_UB, Ymin_root, Ymax_root
    return model


LEAF = Node(yLB=-1.5, yUB=12.0)


@pytest.mark.parametrize("model, value, line", [
    # The caller's bound comes before an equal leaf bound, the training range too.
    (_model(y_LB=-1.5), -1.5,
     "ℹ️ Your prediction was truncated at the user-defined lower bound of -1.50."),
    (_model(y_UB=12.0), 12.0,
     "ℹ️ Your prediction was truncated at the user-defined upper bound of 12.00."),
    (_model(Ymin_root=-1.5), -1.5,
     "ℹ️ Your prediction was truncated at the training minimum (-1.50)."),
    (_model(), 10.0, "ℹ️ Your prediction was truncated at the training maximum (10.00)."),
    (_model(), -1.5, "ℹ️ Your prediction was truncated at the calculated leaf lower bound (-1.50)."),
    (_model(), 12.0, "ℹ️ Your prediction was truncated at the calculated leaf upper bound (12.00)."),
])
def test_first_bound_the_value_equals_is_noted(capsys, model, value, line):
    assert model._truncation_note("Your prediction", value, LEAF, "report") is True
    assert capsys.readouterr().out.splitlines() == [line]


@pytest.mark.parametrize("value", [float(np.nextafter(10.0, 11.0)), 5.0, np.nan])
def test_value_off_every_bound_is_not_truncated(capsys, value):
    assert _model()._truncation_note("Your prediction", value, LEAF, "report") is False
    assert capsys.readouterr().out == ""


def test_subject_opens_the_note_and_summary_stays_silent(capsys):
    model = _model(y_LB=0.0)
    assert model._truncation_note("The closest profile's prediction", 0.0, LEAF, "detailed")
    assert capsys.readouterr().out == (
        "ℹ️ The closest profile's prediction was truncated at the user-defined lower bound of 0.\n")
    assert model._truncation_note("The lowest prediction", 0.0, LEAF, "summary") is True
    assert capsys.readouterr().out == ""
