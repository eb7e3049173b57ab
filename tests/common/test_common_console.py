"""Lines printed beside a progress line that rewrites itself."""
import contextlib

import pytest

from quelm_free import console


class Writes:
    """A text stream that keeps each write apart."""

    def __init__(self):
        self.writes = []

    def write(self, text):
        self.writes.append(text)
        return len(text)

    def flush(self):
        pass


def _run(steps, stream):
    with contextlib.redirect_stdout(stream):
        for kind, text in steps:
            console.show_progress(text) if kind == "progress" else console.say(text)


@pytest.mark.parametrize("steps, writes", [
    # a progress line is overwritten by the next one
    ([("progress", "10%"), ("progress", "20%")], ["10%\r", "20%\r"]),
    # a line printed while it is shown ends it first, once
    ([("progress", "20%"), ("say", "notice"), ("say", "more")],
     ["20%\r", "\nnotice\n", "more\n"]),
    ([("progress", "20%"), ("say", "notice"), ("progress", "40%"), ("say", "again")],
     ["20%\r", "\nnotice\n", "40%\r", "\nagain\n"]),
    # a text that starts with its own line break ends the progress line itself
    ([("progress", "100%"), ("say", "\n > done\n")], ["100%\r", "\n > done\n\n"]),
    ([("progress", "100%"), ("say", "   \nR² line")], ["100%\r", "   \nR² line\n"]),
    # nothing shown: lines as print writes them
    ([("say", "notice"), ("say", "")], ["notice\n", "\n"]),
])
def test_each_line_is_one_write_and_ends_a_shown_progress_line(steps, writes):
    stream = Writes()
    _run(steps, stream)
    assert stream.writes == writes


def test_progress_line_on_another_stream_is_not_ended():
    _run([("progress", "20%")], Writes())
    other = Writes()
    _run([("say", "notice")], other)
    assert other.writes == ["notice\n"]
