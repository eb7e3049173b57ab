"""The package's modules import one another without a circle, counting the
imports made inside functions as well as those at the top of a module."""
import ast
from pathlib import Path

import quelm_free

PACKAGE = Path(quelm_free.__file__).parent


def _module_names():
    """Dotted name of every module of the package, by file."""
    names = {}
    for path in PACKAGE.rglob("*.py"):
        parts = ("quelm_free",) + path.relative_to(PACKAGE).with_suffix("").parts
        names[path] = ".".join(parts[:-1] if parts[-1] == "__init__" else parts)
    return names


def _imported(module, node, modules, is_package):
    """Package modules that the import statement `node` in `module` loads."""
    if isinstance(node, ast.Import):
        targets = [alias.name for alias in node.names]
    else:
        base = node.module or ""
        if node.level:
            anchor = module.split(".")
            anchor = anchor[: len(anchor) - node.level + (1 if is_package else 0)]
            base = ".".join(anchor + ([base] if base else []))
        targets = [base] + [f"{base}.{alias.name}" for alias in node.names]
    loaded = set()
    for target in targets:
        parts = target.split(".")
        # Loading a module runs the packages above it; the top package is
        # where every import starts, and a package's own modules are loaded
        # from inside it.
        for k in range(2, len(parts) + 1):
            name = ".".join(parts[:k])
            if name in modules and name != module and not module.startswith(name + "."):
                loaded.add(name)
    return loaded


def _graph_of(sources):
    """Import graph of modules given as {name: (source text, is a package)}."""
    graph = {}
    for module, (text, is_package) in sources.items():
        edges = set()
        for node in ast.walk(ast.parse(text)):
            if isinstance(node, (ast.Import, ast.ImportFrom)):
                edges |= _imported(module, node, sources, is_package)
        graph[module] = edges
    return graph


def _import_graph():
    return _graph_of({module: (path.read_text(encoding="utf-8"), path.name == "__init__.py")
                      for path, module in _module_names().items()})


def _circles(graph):
    """Strongly connected groups of more than one module (Tarjan's algorithm)."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in graph[v]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = set()
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.add(w)
                if w == v:
                    break
            if len(group) > 1 or v in graph[v]:
                groups.append(sorted(group))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return groups


def test_no_import_circle():
    graph = _import_graph()
    # A module loads the subpackages above the module it imports.
    assert "quelm_free.leaf" in graph["quelm_free.tree.growth"]
    assert _circles(graph) == []


def test_a_circle_closed_inside_a_function_is_found():
    sources = {
        "quelm_free.a": ("from quelm_free.b import f\n", False),
        "quelm_free.b": ("def f():\n    from quelm_free.a import g\n    return g\n", False),
        "quelm_free.c": ("from . import a\n", True),
        "quelm_free.c.d": ("from .. import b\n", False),
    }
    graph = _graph_of(sources)
    assert graph["quelm_free.c.d"] == {"quelm_free.b"}
    assert _circles(graph) == [["quelm_free.a", "quelm_free.b"]]
