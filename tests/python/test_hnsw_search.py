"""HnswIndex.add and HnswIndex.search: results against exact nearest neighbours, errors, and the numpy
input rules (element type, dimensions, any strides, read in logical order)."""
import os
import re
import subprocess
import sys

import numpy as np
import pytest

from _norvu_search import HnswIndex

DIM = 8
ROWS = np.random.default_rng(5).standard_normal((300, DIM)).astype(np.float32)
QUERIES = np.random.default_rng(6).standard_normal((40, DIM)).astype(np.float32)


def build(metric, rows=ROWS, **options):
    index = HnswIndex(rows.shape[1], metric=metric, seed=1, **options)
    for i, row in enumerate(rows):
        index.add(str(i), row)
    return index


@pytest.fixture(scope="module")
def indexes():
    return {metric: build(metric) for metric in ["cosine", "l2", "inner_product"]}


def exact_distances(metric, query):
    rows, query = ROWS.astype(np.float64), query.astype(np.float64)
    if metric == "l2":
        return np.sqrt(((rows - query) ** 2).sum(axis=1))
    if metric == "inner_product":
        return -(rows @ query)
    unit = rows / np.linalg.norm(rows, axis=1, keepdims=True)
    return 1.0 - unit @ (query / np.linalg.norm(query))


@pytest.mark.parametrize("metric", ["cosine", "l2", "inner_product"])
def test_search_finds_the_exact_neighbours(indexes, metric):
    found = 0
    for query in QUERIES:
        hits = indexes[metric].search(query, k=10)
        assert len(hits) == 10
        reference = exact_distances(metric, query)
        ids = [int(hit_id) for hit_id, _ in hits]
        distances = [distance for _, distance in hits]
        assert distances == sorted(distances)
        assert all(type(d) is float and float(np.float32(d)) == d for d in distances)  # exact 32-bit values
        np.testing.assert_allclose(distances, reference[ids], rtol=1e-5, atol=1e-5)
        found += len(set(ids) & set(np.argsort(reference)[:10].tolist()))
    assert found >= 0.95 * 10 * len(QUERIES)


def test_hits_are_tuples_and_distances_are_widened_exactly():
    index = HnswIndex(1, metric="ip")
    index.add("one", np.ones(1, np.float32))
    [hit] = index.search(np.array([0.1], np.float32), k=3)
    assert type(hit) is tuple and hit == ("one", float(np.float32(-0.1)))
    assert hit[1] != -0.1


def test_k_and_ef(indexes):
    index, query = indexes["l2"], QUERIES[0]
    assert index.search(query, k=0) == []
    assert len(index.search(query, k=1000)) == 300
    assert index.search(query, k=True) == index.search(query, k=1)
    assert index.search(query) == index.search(query, 10, None) == index.search(query, k=10, ef=50)
    assert index.search(query, k=7, ef=0) == index.search(query, k=7, ef=7)
    low, high = build("l2", ef_search=1), build("l2", ef_search=400)
    assert low.search(query, 5) == low.search(query, 5, ef=1)
    assert high.search(query, 5) == high.search(query, 5, ef=400)


def test_insertion_and_query_errors():
    index = HnswIndex(4, max_elements=2)
    for query in (np.zeros(4, np.float32), np.zeros(9, np.float32)):
        with pytest.raises(RuntimeError, match=r"^index is empty: add vectors before searching$"):
            index.search(query, k=0)
    with pytest.raises(RuntimeError, match=r"^dimension mismatch: expected 4, got 3$"):
        index.add("a", np.zeros(3, np.float32))
    index.add("a", np.ones(4, np.float32))
    with pytest.raises(RuntimeError, match=r"^dimension mismatch: expected 4, got 5$"):
        index.search(np.ones(5, np.float32))
    with pytest.raises(RuntimeError, match=r"^duplicate id: 'a' already exists in the index$"):
        index.add("a", np.ones(4, np.float32))
    assert len(index) == 1
    index.add(id="b", vector=np.ones(4, np.float32))
    with pytest.raises(RuntimeError, match=r"^index is full \(capacity 2\)$"):
        index.add("c", np.ones(4, np.float32))
    assert len(index) == 2 and not index.contains("c")


class Name(str):
    pass


def test_ids():
    index = HnswIndex(2, metric="l2")
    index.add(Name("sub"), np.zeros(2, np.float32))
    index.add("", np.ones(2, np.float32))
    index.add("ünï €", np.full(2, 2, np.float32))
    assert index.search(np.full(2, 2.1, np.float32), k=3)[0][0] == "ünï €"
    assert [hit_id for hit_id, _ in index.search(np.zeros(2, np.float32), 2)] == ["sub", ""]
    with pytest.raises(UnicodeEncodeError):
        index.add("\ud800", np.zeros(2, np.float32))
    assert len(index) == 3


VECTOR = np.arange(4, dtype=np.float32)
REFUSED_ARRAYS = [
    ("list", [0.0, 1.0, 2.0, 3.0]),
    ("ndarray", VECTOR.astype(np.float64)),
    ("ndarray", VECTOR.astype(np.int32)),
    ("ndarray", VECTOR.astype(np.float16)),
    ("ndarray", VECTOR.astype(">f4")),  # not native byte order
    ("ndarray", VECTOR.reshape(1, 4)),
    ("ndarray", np.array(np.float32(1))),
    ("float32", np.float32(1)),
    ("NoneType", None),
]


@pytest.mark.parametrize("type_name, value", REFUSED_ARRAYS)
def test_arrays_of_another_kind_are_refused(type_name, value):
    index = HnswIndex(4)
    target = f"'{type_name}' object cannot be converted to 'PyArray<T, D>'"
    with pytest.raises(TypeError, match="^" + re.escape(f"argument 'vector': {target}") + "$"):
        index.add("x", value)
    index.add("x", VECTOR)
    with pytest.raises(TypeError, match="^" + re.escape(f"argument 'query': {target}") + "$"):
        index.search(value)
    assert len(index) == 1


class Vector(np.ndarray):
    pass


def unaligned(values):
    raw = bytearray(values.nbytes + 1)
    view = np.frombuffer(raw, dtype=np.float32, offset=1, count=len(values))
    raw[1:] = values.tobytes()
    return view


WIDE = np.arange(32, dtype=np.float32).reshape(4, 8) / 7
ACCEPTED_LAYOUTS = [  # (array handed in, the values it holds in logical order)
    (WIDE[1, ::2], WIDE[1].copy()[::2]),
    (WIDE[::-1, 3], WIDE[:, 3].copy()[::-1]),
    (np.asfortranarray(WIDE.reshape(8, 4))[2], WIDE.reshape(8, 4)[2].copy()),
    (np.broadcast_to(np.float32(0.5), (4,)), np.full(4, 0.5, np.float32)),
    (WIDE[2, :4].view(Vector), WIDE[2, :4].copy()),
    (WIDE[0, :4].astype("<f4"), WIDE[0, :4].copy()),
    (unaligned(WIDE[3, 4:]), WIDE[3, 4:].copy()),
]


@pytest.mark.parametrize("given, values", ACCEPTED_LAYOUTS)
def test_any_layout_is_read_in_logical_order(given, values):
    # l2 with exact small values: the one vector stored is found at distance 0
    index = HnswIndex(4, metric="l2")
    index.add("given", given)
    index.add("other", values + 1)
    assert index.search(values, k=1) == [("given", 0.0)]
    assert index.search(given, k=2) == index.search(values.copy(), k=2)


def test_a_reversed_query_equals_its_copy(indexes):
    query = QUERIES[3][::-1]
    assert indexes["cosine"].search(query, 5) == indexes["cosine"].search(query.copy(), 5)


def test_arrays_are_neither_written_nor_kept():
    index = HnswIndex(4, metric="cosine")
    vector = np.array([3, 4, 0, 0], np.float32)
    vector.flags.writeable = False
    before = vector.copy()
    count = sys.getrefcount(vector)
    index.add("a", vector)
    index.search(vector)
    assert np.array_equal(vector, before)
    assert sys.getrefcount(vector) == count


ARGUMENT_ERRORS = [
    (lambda i: i.add("a", VECTOR, VECTOR), TypeError, "HnswIndex.add() takes 2 positional arguments but 3 were given"),
    (lambda i: i.add("a"), TypeError, "HnswIndex.add() missing 1 required positional argument: 'vector'"),
    (lambda i: i.search(), TypeError, "HnswIndex.search() missing 1 required positional argument: 'query'"),
    (lambda i: i.search(VECTOR, 1, 2, 3), TypeError,
     "HnswIndex.search() takes from 1 to 3 positional arguments but 4 were given"),
    (lambda i: i.search(VECTOR, kk=1), TypeError, "HnswIndex.search() got an unexpected keyword argument 'kk'"),
    (lambda i: i.add(5, [1]), TypeError, "argument 'id': 'int' object cannot be converted to 'PyString'"),
    (lambda i: i.search([1], k=-1), TypeError, "argument 'query': 'list' object cannot be converted"),
    (lambda i: i.search(VECTOR, k=None), TypeError,
     "argument 'k': 'NoneType' object cannot be interpreted as an integer"),
    (lambda i: i.search(VECTOR, k=2.0), TypeError, "argument 'k': 'float' object cannot be interpreted as an integer"),
    (lambda i: i.search(VECTOR, ef="5"), TypeError, "argument 'ef': 'str' object cannot be interpreted as an integer"),
    (lambda i: i.search(VECTOR, k=-1), OverflowError, ""),
    (lambda i: i.search(VECTOR, k=2**64), OverflowError, ""),
    (lambda i: i.search(VECTOR, ef=-1), OverflowError, ""),
]


@pytest.mark.parametrize("call, kind, message", ARGUMENT_ERRORS)
def test_argument_errors(call, kind, message):
    index = HnswIndex(4)
    index.add("x", VECTOR)
    with pytest.raises(kind, match="^" + re.escape(message)) as caught:
        call(index)
    assert type(caught.value) is kind
    assert len(index) == 1


class Reentrant:
    """An integer whose conversion runs `action` first, while the index is borrowed."""

    def __init__(self, action, value=3):
        self.action, self.value, self.seen = action, value, None

    def __index__(self):
        try:
            self.seen = self.action()
        except Exception as error:  # noqa: BLE001 - recorded for the test
            self.seen = error
        return self.value


def test_reentrant_calls_under_the_shared_borrow_of_search():
    index = build("l2", ROWS[:20])
    reader = Reentrant(lambda: (len(index), index.search(ROWS[0], 1), repr(index)))
    writer = Reentrant(lambda: index.add("new", ROWS[0]))
    assert len(index.search(ROWS[0], k=reader)) == 3
    assert reader.seen == (20, [("0", 0.0)], repr(index))
    index.search(ROWS[0], ef=writer)
    assert isinstance(writer.seen, RuntimeError) and str(writer.seen) == "Already borrowed"
    assert len(index) == 20


def test_the_query_is_read_before_later_arguments_run_code():
    index = build("l2", ROWS[:20])
    query = ROWS[4].copy()
    expected = index.search(query, k=3)

    def reshape_query():
        query.dtype = np.float64  # same memory, half as many elements
        query[:] = 0

    assert index.search(query, k=Reentrant(reshape_query)) == expected


def test_without_numpy_an_array_argument_is_an_internal_fault():
    script = "\n".join([
        "import sys",
        "sys.modules['numpy'] = None",  # import numpy now fails
        "import _norvu_search as ns",
        "index = ns.HnswIndex(2)",
        "for _ in range(2):",  # not cached: every call tries again
        "    try:",
        "        index.add('a', [1.0, 2.0])",
        "    except BaseException as error:",
        "        assert type(error).__name__ == 'PanicException', type(error)",
        "        print(error)",
    ])
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            env=dict(os.environ), check=True)
    lines = result.stdout.splitlines()
    assert len(lines) == 2
    assert all(line.startswith("Failed to access NumPy array API capsule: PyErr { type: <class 'ModuleNotFoundError'>")
               for line in lines)
    assert "Failed to access NumPy array API capsule" in result.stderr


@pytest.mark.skipif(os.environ.get("NORVU_SANITIZED") == "1", reason="AddressSanitizer aborts on huge allocations")
def test_a_broadcast_view_too_large_to_copy_raises_memory_error():
    index = HnswIndex(4)
    index.add("x", VECTOR)
    huge = np.broadcast_to(np.float32(1), (2**58, 4))  # 4 bytes of memory, 2**60 elements
    with pytest.raises(MemoryError):
        index.search_batch(huge)
    assert len(index) == 1


@pytest.mark.parametrize("version, home", [("2.1.0", "numpy._core"), ("1.26.4", "numpy.core")])
def test_the_array_api_comes_from_the_module_of_the_numpy_version(version, home):
    # numpy as it looks in that version: only `home`.multiarray holds the _ARRAY_API capsule. The real
    # capsule is taken first from where the installed numpy keeps it, without numpy 2's numpy.core shim.
    script = "\n".join([
        "import importlib, sys, types",
        "import numpy as real",
        "real_home = 'numpy.core' if real.__version__.startswith('1.') else 'numpy._core'",
        "capsule = importlib.import_module(real_home + '.multiarray')._ARRAY_API",
        "fake = types.ModuleType('numpy')",
        f"fake.__version__, fake.lib = {version!r}, real.lib",
        "for name in ['numpy._core', 'numpy.core']:",
        "    sys.modules[name] = types.ModuleType(name)",
        "    sys.modules[name + '.multiarray'] = types.ModuleType(name + '.multiarray')",
        f"sys.modules[{home!r} + '.multiarray']._ARRAY_API = capsule",
        "sys.modules['numpy'] = fake",
        "import _norvu_search as ns",
        "index = ns.HnswIndex(2, metric='l2')",
        "index.add('a', real.array([3, 4], real.float32))",
        "print(index.search(real.zeros(2, real.float32)))",
    ])
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert result.stdout == "[('a', 5.0)]\n"
