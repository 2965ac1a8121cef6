"""norvu search: BM25 full-text search and an HNSW vector index for Python.

The library lives in the `_norvu_search` extension module; this package offers its public names under
the library's own name.
"""
from _norvu_search import *  # noqa: F401,F403
from _norvu_search import __all__, __version__  # noqa: F401
