"""The sections of the report after the closest profile."""


def run_tail(self, ctx):
    """Steps 9 to 14 of the report."""
    return None
