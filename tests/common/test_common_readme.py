"""The README's code, run as written, and the behaviour its text describes."""
import os
import pathlib
import re
import subprocess
import sys
import sysconfig
import textwrap

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def readme_snippets():
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    return re.findall(r"```python\n(.*?)```", text, re.S)


def readme_snippet(marker="load_diabetes"):
    """The README's Python block that holds `marker` (the quick start by default)."""
    found = [code for code in readme_snippets() if marker in code]
    assert len(found) == 1, f"one README block should hold {marker!r}"
    return found[0]


def run_snippet(code):
    namespace = {"__name__": "readme"}
    exec(compile(code, "README.md", "exec"), namespace)
    return namespace


MARKERS = ("load_diabetes", "catvar=", "filterwarnings")


def test_every_readme_block_is_run_below():
    for code in readme_snippets():
        assert any(marker in code for marker in MARKERS), code


def test_readme_quick_start_draws_the_tree_and_writes_nothing_to_standard_error(
        tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    run_snippet(readme_snippet())
    out, err = capsys.readouterr()
    assert (tmp_path / "tree_plot_diabetes.png").stat().st_size > 0
    assert "no tree structure to plot" not in out
    assert err == ""


def test_readme_categorical_columns(capsys):
    namespace = run_snippet(readme_snippet("catvar="))
    out = capsys.readouterr().out
    assert "ℹ️ Converted the following object-type columns to float: ['rooms']" in out
    model, homes, price = namespace["model"], namespace["homes"], namespace["price"]
    assert list(model.catvar) == [1] and model.fitted_encoder is not None
    as_category = homes.assign(city=homes["city"].astype("category"))
    model.fit(as_category, price, catvar=1, CV="none")  # a category column in catvar
    for refused in (homes, as_category):  # "city" outside catvar, as text or as category
        with pytest.raises(ValueError, match="city"):
            model.fit(refused, price, CV="none")


def test_readme_filters_bring_the_silenced_warnings_back():
    # A fresh interpreter: the import's filters are set once per process.
    code = readme_snippet("filterwarnings") + textwrap.dedent("""
        for category in (FutureWarning, DeprecationWarning, UserWarning):
            warnings.warn("shown again", category)
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=120, env=dict(os.environ, PYTHONPATH=str(ROOT / "src"),
                                                MPLBACKEND="Agg"))
    assert done.returncode == 0, done.stderr
    for category in ("FutureWarning", "DeprecationWarning", "UserWarning"):
        assert f"{category}: shown again" in done.stderr


PATH_FILE = "quelm_free_src.pth"


def test_the_environment_imports_the_package_from_any_folder(tmp_path):
    """As the README says: the set-up's path file lets the environment's
    interpreter import the package from outside the checkout, no PYTHONPATH."""
    assert PATH_FILE in (ROOT / "README.md").read_text(encoding="utf-8")
    path_file = pathlib.Path(sysconfig.get_paths()["purelib"]) / PATH_FILE
    if not path_file.is_file():
        pytest.skip(f"the environment has no {PATH_FILE} (the set-up of `make test` and "
                    "`make demo` writes it; this run did not go through it)")
    env = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
    done = subprocess.run([sys.executable, "-c", "import quelm_free; print(quelm_free.__file__)"],
                          cwd=tmp_path, env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    package = pathlib.Path(done.stdout.strip()).parent
    assert package.parent == pathlib.Path(path_file.read_text(encoding="utf-8").strip())
