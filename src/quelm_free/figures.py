"""What every chart of the package shares: file names, the notebook test, saving and closing.

A chart is written in the working directory under a fixed prefix and the
caller's name (today's date when the caller gives none), so a name must be a
plain, non-empty file name that fits the file system with its prefix: one
holding a path separator would point into another folder, and an empty one
(or "." and "..") would write a hidden file such as ``.png``.

A Matplotlib figure a chart draws is closed on every path, also when drawing,
saving or showing fails, so repeated reports do not keep figures alive.
"""
import contextlib
import datetime
import os


# Bytes a file name may take on the common file systems (ext4, APFS, NTFS in
# UTF-16 units, which are no more than UTF-8 bytes for these names).
NAME_MAX = 255
SUFFIX = ".png"


def check_filename(filename, name="filename", prefix=""):
    """Refuse a caller's chart name that is not None and not a plain file name.

    `prefix` is the longest prefix the caller writes in front of the name; with
    it and the ".png" suffix the file name must fit in `NAME_MAX` bytes, so that
    a report never stops half-way at a file it cannot write.

    Raises
    ------
    TypeError
        When `filename` is neither text nor None.
    ValueError
        When `filename` is empty, "." or "..", holds a path separator or a NUL
        character, or makes a file name longer than `NAME_MAX` bytes.
    """
    if filename is None:
        return
    if not isinstance(filename, str):
        raise TypeError(f"{name} must be text or None, got {type(filename).__name__}.")
    if filename == "":
        raise ValueError(f"{name} must not be empty: charts need a file name.")
    if filename in (".", ".."):
        raise ValueError(f"{name} must be a file name, not {filename!r}, which names a folder.")
    if any(sep and sep in filename for sep in ("/", "\0", os.sep, os.altsep)):
        raise ValueError(f"{name} must be a plain file name without a folder, since charts "
                         f"are written in the working directory; got {filename!r}")
    size = len((prefix + filename + SUFFIX).encode("utf-8", "surrogatepass"))
    if size > NAME_MAX:
        raise ValueError(f"{name} is too long: with the prefix {prefix!r} and the suffix "
                         f"{SUFFIX!r} the file name takes {size} bytes, more than the "
                         f"{NAME_MAX} a file name may take; got a name of {len(filename)} "
                         "characters.")


def file_stem(filename):
    """The caller's file-name part of a chart, or today's date as YYYY-MM-DD when None."""
    return filename if filename is not None else datetime.date.today().strftime("%Y-%m-%d")


def chart_file_name(prefix, filename):
    """`prefix` + (`filename`, or today's date as YYYY-MM-DD) + ".png"."""
    return prefix + file_stem(filename) + ".png"


def in_notebook():
    """True when the plotting backend is a notebook front end's (inline or ipykernel)."""
    import matplotlib

    backend = matplotlib.get_backend().lower()
    return "inline" in backend or "ipykernel" in backend


def literal_text(text):
    """`text` as Matplotlib is to show it, letter for letter.

    Matplotlib reads the part of a label between two "$" as mathtext (and fails
    on one it cannot parse); escaped as "\\$", every dollar sign is drawn as it
    stands. Names and values from the caller's data pass through here before
    they become labels, titles or tick labels.
    """
    return str(text).replace("$", r"\$")


def save_and_close(fig, path, dpi, show=True):
    """Save `fig` as `path` with a tight box, show it when `show`, and close it in every case."""
    import matplotlib.pyplot as plt

    try:
        fig.savefig(path, dpi=dpi, bbox_inches="tight")
        if show:
            plt.show()
    finally:
        plt.close(fig)


def show_and_close(fig):
    """Show `fig`, then close it, also when showing fails."""
    import matplotlib.pyplot as plt

    try:
        plt.show()
    finally:
        plt.close(fig)


@contextlib.contextmanager
def closed_on_failure(fig):
    """Close `fig` when the drawing in the block fails; the exception goes on."""
    import matplotlib.pyplot as plt

    try:
        yield fig
    except BaseException:
        plt.close(fig)
        raise


@contextlib.contextmanager
def saved_chart(fig, path, dpi, show=True):
    """Draw `fig` in the block, then `save_and_close` it; it is closed also when drawing fails."""
    with closed_on_failure(fig):
        yield fig
    save_and_close(fig, path, dpi, show)
