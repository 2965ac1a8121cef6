"""The `norvu_search` package: the extension module's public names under the library's own name."""
import importlib.metadata
import os
import re
import subprocess
import sys

import pytest

import _norvu_search as ns
import norvu_search


def test_package_offers_exactly_the_module_public_names():
    assert norvu_search.__all__ == ns.__all__
    assert norvu_search.__version__ == ns.__version__
    for name in ns.__all__:
        assert getattr(norvu_search, name) is getattr(ns, name)
    public = {name for name in vars(norvu_search) if not name.startswith("_")}
    assert public | {"__version__"} == set(ns.__all__)


def test_hnsw_index_docstring_example_runs_as_written(tmp_path):
    example = re.search(r"```python\n(.*?)```", ns.HnswIndex.__doc__, re.S).group(1)
    assert "from norvu_search import HnswIndex" in example
    run = subprocess.run([sys.executable, "-c", example], cwd=tmp_path, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    hits = [re.fullmatch(r"(\d+)  dist=(\d\.\d{4})", line) for line in run.stdout.splitlines()]
    assert len(hits) == 5 and all(hits), run.stdout
    assert len({int(hit.group(1)) for hit in hits}) == 5
    assert all(0 <= int(hit.group(1)) < 1000 for hit in hits)


def test_installed_run_loads_the_installed_package():
    if os.environ.get("NORVU_INSTALLED") != "1":
        pytest.skip("only against an installed wheel (make test-install, make test-platforms)")
    assert sys.prefix != sys.base_prefix  # a virtual environment
    for module in (ns, norvu_search):
        assert module.__file__.startswith(sys.prefix + os.sep)
    assert ns.__file__.endswith("_norvu_search.abi3.so")
    metadata = importlib.metadata.metadata("norvu-search")
    assert metadata["Version"] == ns.__version__
    assert metadata.get_all("Requires-Dist") == ["numpy"]
