"""Comparison of two profiles and its charts."""
