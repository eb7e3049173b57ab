"""Console lines beside a progress line that rewrites itself.

A progress line ends with a carriage return, so that the next one overwrites
it. A line printed while it is shown would overwrite it too, and be mixed
with what is left of it: `say` first ends the progress line, so the line it
prints starts on a line of its own and the progress line stays as it was.

Each call writes once, under a lock, so that lines printed by leaves fitted
side by side never split or interleave.
"""
import sys
import threading

_lock = threading.Lock()
# The stream whose last line is a progress line still shown, if any.
_progress_shown_on = None


def _write(text):
    """Write `text` to standard output in one write (none when there is no output)."""
    if sys.stdout is not None:
        sys.stdout.write(text)


def show_progress(text):
    """Print `text` as the progress line, for the next one to overwrite."""
    global _progress_shown_on
    with _lock:
        _write(text + "\r")
        _progress_shown_on = sys.stdout


def say(text=""):
    """Print `text` as a line of its own.

    A progress line still shown is ended first, unless `text` ends it itself
    (it starts with a line break, after spaces at most).
    """
    global _progress_shown_on
    with _lock:
        shown = _progress_shown_on is sys.stdout
        ends_itself = text.lstrip(" ").startswith("\n")
        _write(("\n" if shown and not ends_itself else "") + text + "\n")
        _progress_shown_on = None
