"""Variable importance: permutation, ghost-variable and marginal scores."""
