"""The README's quick start, run as written."""
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]


def readme_snippet():
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    return re.search(r"```python\n(.*?)```", text, re.S).group(1)


def test_readme_quick_start_draws_the_tree_and_writes_nothing_to_standard_error(
        tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    exec(compile(readme_snippet(), "README.md", "exec"), {"__name__": "readme"})
    out, err = capsys.readouterr()
    assert (tmp_path / "tree_plot_diabetes.png").stat().st_size > 0
    assert "no tree structure to plot" not in out
    assert err == ""
