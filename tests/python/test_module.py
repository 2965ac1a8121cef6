"""Module initialisation, __all__, __version__ and the two module functions."""
import inspect
import os
import subprocess
import sys

import pytest

import _norvu_search as ns


REGISTRATION_ORDER = ["__version__", "Document", "DocumentCorpus", "BM25Params", "SearchResult", "NorvuSearch",
                      "NorvuSearchParallel", "HnswIndex", "create_sample_corpus", "version"]


def test_all_lists_names_in_registration_order_and_each_is_an_attribute():
    assert ns.__all__ == REGISTRATION_ORDER
    for name in ns.__all__:
        assert hasattr(ns, name)


def test_version_and_docstring():
    assert ns.__version__ == "0.2.1"
    assert ns.version() == "0.2.1"
    assert ns.version() is not ns.version()
    assert ns.__doc__ == "Norvu Search - High-performance BM25 search using category theory"


@pytest.mark.parametrize(
    "function, doc",
    [(ns.version, "Get the version of the library."),
     (ns.create_sample_corpus, "Create a sample corpus for testing.")],
)
def test_functions_have_docstring_signature_and_module(function, doc):
    assert function.__doc__ == doc
    assert function.__text_signature__ == "()"
    assert str(inspect.signature(function)) == "()"
    assert function.__module__ == "_norvu_search"
    assert function.__self__ is ns
    with pytest.raises(TypeError):
        function(1)


def test_sample_corpora_are_independent():
    first, second = ns.create_sample_corpus(), ns.create_sample_corpus()
    assert first is not second
    assert len(first) == len(second) == 10
    first.add(ns.Document("extra", "t", "c"))
    assert (len(first), len(second)) == (11, 10)
    assert second.get("extra") is None


def test_second_initialisation_in_one_process_raises_import_error():
    script = "\n".join([
        "import sys, _norvu_search",
        "assert __import__('_norvu_search') is _norvu_search",  # cached: no second initialisation
        "del sys.modules['_norvu_search']",
        "try:",
        "    import _norvu_search",
        "except ImportError as error:",
        "    print(error)",
    ])
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout
    assert out.strip() == (
        "PyO3 modules compiled for CPython 3.8 or older may only be initialized once per interpreter process")


def test_sanitizer_run_loads_the_instrumented_module():
    if os.environ.get("NORVU_SANITIZED") != "1":
        pytest.skip("only under make sanitize")
    with open("/proc/self/maps") as maps:
        mapped = maps.read()
    assert "libasan" in mapped and "libubsan" in mapped
    assert "/build/sanitize/python/" in ns.__file__
