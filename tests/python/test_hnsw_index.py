"""The HnswIndex class: construction, properties, text forms, docstrings, save and load."""
import inspect
import pathlib
import re

import numpy as np
import pytest

from _norvu_search import HnswIndex

DIM = 4


def filled(count=40, seed=3, **options):
    index = HnswIndex(DIM, seed=seed, **options)
    rows = np.random.default_rng(seed).standard_normal((count, DIM)).astype(np.float32)
    for i, row in enumerate(rows):
        index.add(f"v{i}", row)
    return index, rows


def raises_panic(call, message):
    with pytest.raises(BaseException) as caught:
        call()
    assert type(caught.value).__module__ == "pyo3_runtime"
    assert type(caught.value).__name__ == "PanicException"
    assert not isinstance(caught.value, Exception)
    assert str(caught.value) == message


def test_new_index_defaults():
    index = HnswIndex(DIM)
    assert (index.len, len(index), bool(index), index.is_empty()) == (0, 0, False, True)
    assert (index.dimension, index.metric, index.use_heuristic) == (DIM, "cosine", True)
    assert repr(index) == str(index) == "HnswIndex(len=0, dim=4, metric='cosine', use_heuristic=true)"


def test_properties_follow_insertions():
    index, _ = filled(7, metric="L2", use_heuristic=False)
    assert (index.len, len(index), bool(index), index.is_empty()) == (7, 7, True, False)
    assert repr(index) == "HnswIndex(len=7, dim=4, metric='l2', use_heuristic=false)"


@pytest.mark.parametrize("name, canonical", [
    ("cosine", "cosine"), ("CoSiNe", "cosine"),
    ("l2", "l2"), ("L2", "l2"), ("euclidean", "l2"), ("EUCLIDEAN", "l2"),
    ("inner_product", "inner_product"), ("Inner_Product", "inner_product"), ("ip", "inner_product"),
    ("IP", "inner_product"), ("dot", "inner_product"), ("Dot", "inner_product"),
])
def test_metric_names_and_aliases(name, canonical):
    index = HnswIndex(DIM, metric=name)
    assert index.metric == canonical
    assert f"metric='{canonical}'" in repr(index)


CONSTRUCTION_ERRORS = [
    (dict(dimension=4, metric="Manhattan"), ValueError,
     "unknown metric 'Manhattan'; valid values are 'cosine', 'l2', 'inner_product'"),
    (dict(dimension=4, metric=" l2"), ValueError, "unknown metric ' l2'; valid values are"),
    (dict(dimension=-1), OverflowError, ""),
    (dict(dimension=2**64), OverflowError, ""),
    (dict(dimension=4, seed=-1), OverflowError, ""),
    (dict(dimension=4.0), TypeError, "argument 'dimension': 'float' object cannot be interpreted as an integer"),
    (dict(dimension=4, use_heuristic=1), TypeError,
     "argument 'use_heuristic': 'int' object cannot be converted to 'PyBool'"),
    (dict(dimension=4, seed="7"), TypeError, "argument 'seed': 'str' object cannot be interpreted as an integer"),
    # arguments are converted in parameter order; the metric name is parsed after all of them
    (dict(dimension=4, metric=5, m="x"), TypeError,
     "argument 'metric': 'int' object cannot be converted to 'PyString'"),
    (dict(dimension=4, metric="manhattan", m="x"), TypeError, "argument 'm': 'str' object cannot be interpreted"),
    (dict(dimension=4, metric="manhattan", ef_search=-1), OverflowError, ""),
]


@pytest.mark.parametrize("kwargs, kind, message", CONSTRUCTION_ERRORS)
def test_construction_errors(kwargs, kind, message):
    with pytest.raises(kind, match="^" + re.escape(message)) as caught:
        HnswIndex(**kwargs)
    assert type(caught.value) is kind


BINDING_ERRORS = [
    (lambda: HnswIndex(), "HnswIndex.__new__() missing 1 required positional argument: 'dimension'"),
    (lambda: HnswIndex(*range(1, 10)),
     "HnswIndex.__new__() takes from 1 to 8 positional arguments but 9 were given"),
    (lambda: HnswIndex(4, metrc="l2"), "HnswIndex.__new__() got an unexpected keyword argument 'metrc'"),
    (lambda: HnswIndex(4, dimension=4), "HnswIndex.__new__() got multiple values for argument 'dimension'"),
    (lambda: HnswIndex(4).contains(), "HnswIndex.contains() missing 1 required positional argument: 'id'"),
    (lambda: HnswIndex(4).save("a", "b"), "HnswIndex.save() takes 1 positional arguments but 2 were given"),
    (lambda: HnswIndex.load(), "HnswIndex.load() missing 1 required positional argument: 'path'"),
    (lambda: HnswIndex(4).contains(5), "argument 'id': 'int' object cannot be converted to 'PyString'"),
]


@pytest.mark.parametrize("call, message", BINDING_ERRORS)
def test_binding_errors(call, message):
    with pytest.raises(TypeError, match="^" + re.escape(message) + "$"):
        call()


def test_keywords_numpy_bool_and_index_objects_are_accepted():
    index = HnswIndex(dimension=np.uint64(3), metric="ip", m=np.int8(5), ef_construction=True, max_elements=10,
                      ef_search=1, use_heuristic=np.bool_(False), seed=np.int64(9))
    assert (index.dimension, index.metric, index.use_heuristic) == (3, "inner_product", False)


@pytest.mark.parametrize("kwargs, message", [
    (dict(dimension=0), "dim must be positive"),
    (dict(dimension=4, m=1), "m must be at least 2"),
    (dict(dimension=0, m=0), "m must be at least 2"),  # m is tested first
])
def test_engine_assertions_raise_panic_exception(kwargs, message):
    raises_panic(lambda: HnswIndex(**kwargs), message)


def test_seed_none_is_no_seed_and_a_seed_fixes_the_graph(tmp_path):
    HnswIndex(DIM, seed=None)
    files = []
    for name in ["a", "b"]:
        index, _ = filled(60, seed=11)
        index.save(str(tmp_path / name))
        files.append((tmp_path / name).read_bytes())
    assert files[0] == files[1]


def test_contains():
    index, _ = filled(5)
    assert index.contains("v0") and index.contains(id="v4")
    assert not index.contains("v5") and not index.contains("")
    assert not HnswIndex(DIM).contains("v0")


def test_save_and_load_round_trip(tmp_path):
    index, rows = filled(80, metric="dot", use_heuristic=False, ef_search=20)
    path = str(tmp_path / "index.bin")
    assert index.save(path) is None
    loaded = HnswIndex.load(path)
    again = index.load(path=path)  # static: callable on an instance too
    for copy in (loaded, again):
        assert (copy.len, copy.dimension, copy.metric, copy.use_heuristic) == (80, DIM, "inner_product", False)
        assert repr(copy) == repr(index)
        for row in rows[:10]:
            assert copy.search(row, k=5) == index.search(row, k=5)
    loaded.add("new", rows[0])
    assert (len(loaded), len(again), len(index)) == (81, 80, 80)


def test_load_and_save_failures(tmp_path):
    with pytest.raises(RuntimeError, match="^I/O error: .*No such file or directory"):
        HnswIndex.load(str(tmp_path / "missing"))
    (tmp_path / "empty").write_bytes(b"")
    with pytest.raises(RuntimeError, match="^serialization error: io error: .*failed to fill whole buffer"):
        HnswIndex.load(str(tmp_path / "empty"))
    with pytest.raises(RuntimeError, match="^I/O error: "):
        HnswIndex(DIM).save(str(tmp_path / "no such dir" / "index.bin"))
    for path in (pathlib.Path(tmp_path / "x"), b"x"):
        with pytest.raises(TypeError, match=f"^argument 'path': '{type(path).__name__}' object cannot be converted"):
            HnswIndex.load(path)
        with pytest.raises(TypeError, match="^argument 'path': "):
            HnswIndex(DIM).save(path)
    with pytest.raises(UnicodeEncodeError):
        HnswIndex(DIM).save(str(tmp_path / "\ud800"))


def test_a_failed_save_leaves_the_index_unchanged(tmp_path):
    index, rows = filled(10)
    before = index.search(rows[0], 3)
    with pytest.raises(RuntimeError):
        index.save(str(tmp_path))  # a directory
    assert len(index) == 10 and index.search(rows[0], 3) == before


def test_class_and_member_docstrings():
    doc = HnswIndex.__doc__
    assert doc.startswith("Hierarchical Navigable Small-World (HNSW) approximate nearest-neighbour index.\n\n")
    assert "`norvu-hnsw`" in doc and "  Vectors must be `numpy.float32`\narrays.  Call `add_batch`" in doc
    assert "# Example\n\n```python\nimport numpy as np\nfrom norvu_search import HnswIndex\n" in doc
    assert doc.endswith("\n```")
    assert HnswIndex.__text_signature__ == (
        '(dimension, metric="cosine", m=16, ef_construction=200, max_elements=1000000, ef_search=50, '
        'use_heuristic=True, seed=None)')
    assert HnswIndex.save.__text_signature__ == "($self, path)"
    assert str(inspect.signature(HnswIndex.load)) == "(path)"
    assert HnswIndex.is_empty.__text_signature__ == "($self)"
    assert HnswIndex.contains.__text_signature__ == "($self, id)"
    assert HnswIndex.save.__doc__.startswith("Serialise the index to a file (bincode format).\n\nParameters\n")
    assert HnswIndex.load.__doc__.endswith("RuntimeError\n    On I/O or deserialisation errors.")
    assert HnswIndex.is_empty.__doc__ == "``True`` if no vectors have been inserted."
    assert HnswIndex.contains.__doc__ == "Return ``True`` if the given ID is present in the index."
    assert HnswIndex.len.__doc__ == "Number of vectors currently stored."
    assert HnswIndex.dimension.__doc__ == "Dimensionality of this index."
    assert HnswIndex.metric.__doc__ == 'Distance metric name (``"cosine"``, ``"l2"``, or ``"inner_product"``).'
    assert HnswIndex.use_heuristic.__doc__ == (
        "``True`` if heuristic neighbour diversification is enabled for insertion.")


def test_properties_are_read_only_and_the_class_is_final():
    index = HnswIndex(DIM)
    for name in ["len", "dimension", "metric", "use_heuristic", "other"]:
        with pytest.raises(AttributeError):
            setattr(index, name, 1)
    with pytest.raises(TypeError):
        type("Derived", (HnswIndex,), {})
    with pytest.raises(TypeError):
        "v0" in index  # no membership protocol: only contains()
