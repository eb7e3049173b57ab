"""The dependency ranges users install agree with the pins the tests run on."""
import pathlib
import tomllib

import pytest
from packaging.requirements import Requirement
from packaging.utils import canonicalize_name

ROOT = pathlib.Path(__file__).resolve().parents[2]
# Pinned for building and testing only; a user's installation does not need them.
BUILD_AND_TEST_ONLY = {"pytest", "pybind11", "scikit-build-core", "cmake", "ninja"}
UPPER = {"<", "<=", "==", "~=", "==="}


def pin_problems(ranges, pin_lines):
    """What is wrong between the dependency ranges and the exact pins; empty when they agree."""
    ranged = {}
    for text in ranges:
        req = Requirement(text)
        ranged[canonicalize_name(req.name)] = req.specifier
    pinned = {}
    for line in pin_lines:
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        req = Requirement(line)
        specs = list(req.specifier)
        name = canonicalize_name(req.name)
        if len(specs) != 1 or specs[0].operator != "==":
            return [f"{name}: not an exact pin"]
        pinned[name] = specs[0].version
    problems = []
    for name, spec in sorted(ranged.items()):
        if not any(s.operator in UPPER for s in spec):
            problems.append(f"{name}: no upper bound")
        if name not in pinned:
            problems.append(f"{name}: not pinned")
        elif not spec.contains(pinned[name], prereleases=True):
            problems.append(f"{name}: pin {pinned[name]} outside {spec}")
    for name in sorted(set(pinned) - set(ranged) - BUILD_AND_TEST_ONLY):
        problems.append(f"{name}: pinned but not a dependency")
    return problems


def test_project_ranges_hold_the_pins():
    project = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]
    pins = (ROOT / "requirements.txt").read_text().splitlines()
    assert pin_problems(project["dependencies"], pins) == []


@pytest.mark.parametrize("ranges, pins, problem", [
    (["numpy>=2.0,<3"], ["numpy==3.0.1"], "numpy: pin 3.0.1 outside"),
    (["statsmodels>=0.14,<0.15"], ["statsmodels==0.13.5"], "statsmodels: pin 0.13.5 outside"),
    (["plotly>=5.22"], ["plotly==5.24.1"], "plotly: no upper bound"),
    (["shap>=0.46,<0.50"], [], "shap: not pinned"),
    ([], ["pydot==4.0.1"], "pydot: pinned but not a dependency"),
    (["joblib>=1.3,<2"], ["joblib>=1.5"], "joblib: not an exact pin"),
])
def test_disagreements_are_reported(ranges, pins, problem):
    problems = pin_problems(ranges, pins)
    assert len(problems) == 1 and problems[0].startswith(problem)


def test_build_tools_need_no_range_and_names_match_in_any_spelling():
    assert pin_problems(["Scikit_Learn>=1.8,<1.9"], ["scikit-learn==1.8.0", "pytest==8.4.2"]) == []
