import datetime
from types import SimpleNamespace

import matplotlib.pyplot as plt
import pytest
from PIL import Image as PILImage

from quelm_free import figures
from quelm_free import QUELM

INLINE = "module://matplotlib_inline.backend_inline"
NOTICE = "No filename provided. Using default file name: tree_plot_2026-12-15"


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    today = SimpleNamespace(today=lambda: datetime.date(2026, 12, 15))
    monkeypatch.setattr(figures, "datetime", SimpleNamespace(date=today))
    return tmp_path


@pytest.fixture
def shown(monkeypatch):
    """Figures handed to `show`, with what a reader would see of them."""
    seen = []

    def show():
        fig = plt.gcf()
        seen.append(SimpleNamespace(
            figure=fig, axes=len(fig.axes),
            image_shapes=[im.get_array().shape for ax in fig.axes for im in ax.images],
            axis_on=[ax.axison for ax in fig.axes]))

    monkeypatch.setattr(plt, "show", show)
    return seen


@pytest.mark.parametrize("filename, indiv, written, out", [
    ("model", False, "tree_plot_model.png", []),
    ("model", True, "model.png", []),
    ("Root-to-Leaf_path_x1_", True, "Root-to-Leaf_path_x1_.png", []),
    (None, False, "tree_plot_2026-12-15.png", [NOTICE]),
    (None, True, "tree_plot_2026-12-15.png", [NOTICE]),
])
def test_file_names_and_display(example_tree, workdir, shown, capsys, filename, indiv, written,
                                out):
    assert example_tree.plot_tree(filename, indiv=indiv) is None
    assert [p.name for p in workdir.iterdir()] == [written]
    assert capsys.readouterr().out.splitlines() == out
    with PILImage.open(workdir / written) as png:
        assert png.format == "PNG"
        size = png.size
    assert len(shown) == 1 and shown[0].axes == 1
    assert shown[0].image_shapes[0][:2] == (size[1], size[0]) and shown[0].axis_on == [False]


def test_callers_figure_is_left_alone_and_nothing_stays_open(example_tree, workdir, shown):
    caller = plt.figure()
    ax = caller.add_subplot()
    ax.plot([0, 1], [1, 0])
    before = plt.get_fignums()
    try:
        example_tree.plot_tree("model")
        assert shown[0].figure is not caller
        assert caller.axes == [ax] and not ax.images and len(ax.lines) == 1
        assert plt.get_fignums() == before
    finally:
        plt.close(caller)


def test_notebook_front_end(example_tree, workdir, shown):
    before = plt.get_fignums()
    plt.switch_backend(INLINE)
    try:
        image = example_tree.plot_tree("model")
        assert type(image).__name__ == "Image" and image.data[:8] == b"\x89PNG\r\n\x1a\n"
        assert shown == [] and plt.get_fignums() == before
        assert example_tree.plot_tree("path", indiv=True) is None
        assert len(shown) == 1 and shown[0].image_shapes
        assert plt.fignum_exists(shown[0].figure.number)  # the front end keeps it
    finally:
        plt.close("all")
        plt.switch_backend("Agg")
    assert sorted(p.name for p in workdir.iterdir()) == ["path.png", "tree_plot_model.png"]


def test_depth0_model_prints_its_notice_even_without_graphviz(parts, workdir, monkeypatch,
                                                              capsys):
    monkeypatch.setenv("PATH", "")
    est = parts.estimator(parts.leaf(1), ["x0"], max_depth=0)
    assert est.plot_tree("model") is None
    assert capsys.readouterr().out.splitlines() == [
        "Depth-0 QUELM™ tree: no tree structure to plot. Use print_model() instead."]
    assert list(workdir.iterdir()) == []


def test_missing_graphviz_writes_nothing(example_tree, workdir, monkeypatch, capsys):
    example_tree.summary = {"kept": True}
    monkeypatch.setenv("PATH", "")
    with pytest.raises(RuntimeError, match="Graphviz 'dot' binary not found."):
        example_tree.plot_tree()
    assert list(workdir.iterdir()) == [] and capsys.readouterr().out == ""
    assert example_tree.summary == {"kept": True}


def test_bad_filename_and_untrained_estimator(example_tree, workdir):
    example_tree.summary = {"kept": True}
    with pytest.raises(TypeError, match="filename"):
        example_tree.plot_tree(5)
    assert example_tree.summary == {"kept": True} and list(workdir.iterdir()) == []
    with pytest.raises(AttributeError, match="call fit first"):
        QUELM().plot_tree()


@pytest.mark.parametrize("filename", ["../outside", "sub/tree", "/tmp/tree"])
@pytest.mark.parametrize("indiv", [False, True])
def test_qa_filename_naming_a_folder_is_refused_before_any_file(example_tree, tmp_path,
                                                                monkeypatch, capsys, filename,
                                                                indiv):
    workdir = tmp_path / "work"
    (workdir / "sub").mkdir(parents=True)
    monkeypatch.chdir(workdir)
    with pytest.raises(ValueError, match="without a folder"):
        example_tree.plot_tree(filename, indiv=indiv)
    assert [p.name for p in tmp_path.rglob("*.png")] == [] and capsys.readouterr().out == ""
