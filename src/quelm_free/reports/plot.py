"""The tree diagram as a PNG file, shown inline in a notebook or through Matplotlib."""

from quelm_free.figures import check_filename, file_stem, in_notebook
from quelm_free.fitted import check_fitted
from quelm_free.arguments import check_switch
from quelm_free.libraries import load

DEPTH_0 = "Depth-0 QUELM™ tree: no tree structure to plot. Use print_model() instead."


def _non_interactive_backend():
    import matplotlib.pyplot as plt
    from matplotlib.backends import BackendFilter, backend_registry

    return plt.get_backend().lower() in backend_registry.list_builtin(
        BackendFilter.NON_INTERACTIVE)


def _show_png(path):
    """Draw the PNG file into a new figure with the axes off and show it.

    Under a non-interactive backend the figure is closed once shown, so
    scripted calls do not keep full-size images alive; elsewhere it stays
    open for the front end.
    """
    import matplotlib.image as mpimg
    import matplotlib.pyplot as plt

    image = mpimg.imread(path)
    fig = plt.figure()
    try:
        ax = fig.add_subplot()
        ax.imshow(image)
        ax.axis("off")
        plt.show()
    finally:
        if _non_interactive_backend():
            plt.close(fig)


def plot_tree(self, filename=None, indiv=False):
    """Write the tree diagram to a PNG file in the working directory and show it.

    Parameters
    ----------
    filename : str, optional
        Stem of the file name: "tree_plot_" + `filename` + ".png" for the
        whole tree, `filename` + ".png" with `indiv`. Without it the stem is
        "tree_plot_" and today's date (year-month-day), and a notice names it.
    indiv : bool, default False
        Draw the tree with only the marked root-to-leaf path coloured, and
        show it through Matplotlib even in a notebook.

    Returns
    -------
    IPython.display.Image or None
        The image of the whole tree in a notebook; None otherwise.

    Raises
    ------
    TypeError
        When `filename` is neither a text nor None, or `indiv` not a truth value.
    ValueError
        When `filename` is empty, "." or "..", holds a folder (a path
        separator), or makes a file name longer than the file system takes.
    RuntimeError
        When the Graphviz program ``dot`` is missing (no file is written).
    NotFittedError
        When the estimator has no model yet (a ValueError and an AttributeError).
    """
    check_fitted(self)
    check_switch(indiv, "indiv")
    check_filename(filename, prefix="" if indiv else "tree_plot_")
    if self.tree_depth == 0:
        print(DEPTH_0)
        return None
    graph = self._model_to_dot2() if indiv else self._model_to_dot()
    if filename is None:
        stem = "tree_plot_" + file_stem(None)
    else:
        stem = filename if indiv else "tree_plot_" + filename
    path = stem + ".png"
    graph.write_png(path)
    if filename is None:
        print("No filename provided. Using default file name: " + stem)
    if not indiv and in_notebook():
        return load("IPython.display").Image(graph.create_png())
    _show_png(path)
    return None
