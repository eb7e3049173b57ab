"""Model reports and tree diagrams: printed model, leaf coefficient tables, Graphviz plots."""
