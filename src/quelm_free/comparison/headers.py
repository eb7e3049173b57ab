"""Section headers of the comparison report."""


def section_header(title, *lines):
    """An empty line, the title, a rule of "-" as long as the title, then `lines`."""
    print()
    print(title)
    print("-" * len(title))
    for line in lines:
        print(line)
