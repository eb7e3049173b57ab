"""How the later report sentences join lists of names and phrases."""


def join_and(items):
    """One item alone; more joined by ", " with " and " (no comma) before the last."""
    items = [str(item) for item in items]
    if len(items) <= 1:
        return "".join(items)
    return ", ".join(items[:-1]) + " and " + items[-1]


def join_serial(items):
    """One item alone, two joined by " and ", more by ", " with ", and " before the last."""
    items = [str(item) for item in items]
    if len(items) <= 2:
        return " and ".join(items)
    return ", ".join(items[:-1]) + ", and " + items[-1]
