"""Explanation of single predictions and the walks, marks and charts that serve it."""
