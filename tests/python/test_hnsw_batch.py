"""HnswIndex.add_batch and HnswIndex.search_batch: results against single searches and exact neighbours,
shape and argument errors, all-or-nothing insertion, the environment switches, any array layout."""
import re

import numpy as np
import pytest

from _norvu_search import HnswIndex

DIM = 8
ROWS = np.random.default_rng(8).standard_normal((600, DIM)).astype(np.float32)
IDS = [f"r{i}" for i in range(len(ROWS))]
QUERIES = np.random.default_rng(9).standard_normal((30, DIM)).astype(np.float32)


def batch_index(rows=ROWS, ids=IDS, metric="l2", **options):
    index = HnswIndex(rows.shape[1], metric=metric, **options)
    index.add_batch(ids, rows)
    return index


def recall(index, rows, queries, k=10):
    found = 0
    for query, hits in zip(queries, index.search_batch(queries, k)):
        exact = np.argsort(np.sqrt(((rows.astype(np.float64) - query) ** 2).sum(axis=1)))[:k]
        found += len({hit_id for hit_id, _ in hits} & {IDS[i] for i in exact})
    return found / (k * len(queries))


# Under 256 rows the batch is inserted row by row; from 256 on it is planned in windows and committed
# sequentially or, with the switch on, with parallel merging of reverse links. The levels come from the
# operating system, so recall varies from run to run: it was 1.0 in each of 300 runs of every case, so
# 0.95 (15 of 300 neighbours missed) does not fail by chance.
@pytest.mark.parametrize("count", [100, 600])
@pytest.mark.parametrize("defer, parallel", [("", ""), ("1", "0"), ("TRUE", "1")])
def test_batches_find_the_exact_neighbours(monkeypatch, count, defer, parallel):
    monkeypatch.setenv("NORVU_HNSW_DEFER_PRUNE", defer)
    monkeypatch.setenv("NORVU_HNSW_PARALLEL_COMMIT", parallel)
    index = batch_index(ROWS[:count], IDS[:count])
    assert len(index) == count and index.contains(IDS[count - 1])
    assert recall(index, ROWS[:count], QUERIES) >= 0.95


@pytest.mark.parametrize("metric", ["cosine", "l2", "inner_product"])
def test_search_batch_equals_search_row_by_row(metric):
    index = batch_index(metric=metric, ef_search=30)
    for k in (0, 1, 10, 1000):
        batch = index.search_batch(QUERIES, k=k)
        assert len(batch) == len(QUERIES)
        assert batch == [index.search(query, k) for query in QUERIES]
    assert index.search_batch(QUERIES[:3]) == [index.search(query) for query in QUERIES[:3]]
    assert all(type(hit) is tuple for hit in index.search_batch(QUERIES[:1])[0])


def test_batches_and_single_insertions_mix():
    index = HnswIndex(DIM, metric="l2", seed=4)
    index.add("first", ROWS[0])
    index.add_batch(IDS[1:300], ROWS[1:300])
    index.add("last", ROWS[300])
    assert len(index) == 301
    assert index.search(ROWS[300], 1) == [("last", 0.0)] and index.search(ROWS[0], 1) == [("first", 0.0)]


WIDE = np.random.default_rng(10).standard_normal((40, 2 * DIM)).astype(np.float32)
LAYOUTS = [  # (array handed in, the same values as a C-ordered array)
    (np.asfortranarray(WIDE[:, :DIM]), WIDE[:, :DIM].copy()),
    (WIDE[:, ::2], WIDE[:, ::2].copy()),
    (WIDE[::-1, DIM:], WIDE[::-1, DIM:].copy()),
    (WIDE[::2, 1:DIM + 1], WIDE[::2, 1:DIM + 1].copy()),
    (WIDE[:, :DIM].T.copy().T, WIDE[:, :DIM].copy()),
]


@pytest.mark.parametrize("given, values", LAYOUTS)
def test_any_layout_inserts_and_queries_rows_in_logical_order(given, values):
    ids = [f"w{i}" for i in range(len(values))]
    index = HnswIndex(DIM, metric="l2")
    index.add_batch(ids, given)
    everything = len(values)
    for row_id, hits in zip(ids, index.search_batch(given, k=everything)):
        assert dict(hits)[row_id] == 0.0
    assert index.search_batch(given, k=3) == index.search_batch(values, k=3)


def test_empty_batches():
    index = HnswIndex(4)
    assert index.add_batch([], np.zeros((0, 4), np.float32)) is None
    assert len(index) == 0
    assert index.search_batch(np.zeros((0, 4), np.float32)) == []
    with pytest.raises(RuntimeError, match=r"^index is empty: add vectors before searching$"):
        index.search_batch(np.zeros((1, 4), np.float32))
    with pytest.raises(ValueError, match=r"^vectors have 0 columns but index expects dimension 4$"):
        index.add_batch([], np.zeros((0, 0), np.float32))
    with pytest.raises(ValueError, match=r"^queries have 3 columns but index expects dimension 4$"):
        index.search_batch(np.zeros((0, 3), np.float32))


TWO = np.ones((2, 4), np.float32)
BATCH_ERRORS = [
    (lambda i: i.add_batch(["a", "b", "c"], np.ones((2, 5), np.float32)), ValueError,
     "ids length (3) must equal vectors rows (2)"),
    (lambda i: i.add_batch(["a", "b"], np.ones((2, 5), np.float32)), ValueError,
     "vectors have 5 columns but index expects dimension 4"),
    (lambda i: i.search_batch(np.ones((2, 5), np.float32)), ValueError,
     "queries have 5 columns but index expects dimension 4"),
    (lambda i: i.add_batch(["a", "a"], TWO), RuntimeError, "duplicate id: 'a' already exists in the index"),
    (lambda i: i.add_batch(["new", "old"], TWO), RuntimeError, "duplicate id: 'old' already exists in the index"),
    (lambda i: i.add_batch(["a", "b", "c", "d"], np.ones((4, 4), np.float32)), RuntimeError,
     "index is full (capacity 4)"),
    (lambda i: i.add_batch("ab", TWO), TypeError, "argument 'ids': Can't extract `str` to `Vec`"),
    (lambda i: i.add_batch({"a", "b"}, TWO), TypeError,
     "argument 'ids': 'set' object cannot be converted to 'Sequence'"),
    (lambda i: i.add_batch((n for n in "ab"), TWO), TypeError,
     "argument 'ids': 'generator' object cannot be converted to 'Sequence'"),
    (lambda i: i.add_batch(["a", 2], TWO), TypeError, "argument 'ids': 'int' object cannot be converted to 'PyString'"),
    (lambda i: i.add_batch(["a", 2], "not an array"), TypeError, "argument 'ids': 'int' object"),  # ids first
    (lambda i: i.add_batch(["a"], np.ones(4, np.float32)), TypeError,
     "argument 'vectors': 'ndarray' object cannot be converted to 'PyArray<T, D>'"),
    (lambda i: i.add_batch(["a", "b"], TWO.astype(np.float64)), TypeError,
     "argument 'vectors': 'ndarray' object cannot be converted to 'PyArray<T, D>'"),
    (lambda i: i.add_batch(["a", "b"], TWO.tolist()), TypeError,
     "argument 'vectors': 'list' object cannot be converted to 'PyArray<T, D>'"),
    (lambda i: i.search_batch(np.ones(4, np.float32)), TypeError,
     "argument 'queries': 'ndarray' object cannot be converted to 'PyArray<T, D>'"),
    (lambda i: i.search_batch(np.ones((1, 1, 4), np.float32)), TypeError, "argument 'queries': 'ndarray' object"),
    (lambda i: i.search_batch(TWO, k=None), TypeError,
     "argument 'k': 'NoneType' object cannot be interpreted as an integer"),
    (lambda i: i.search_batch(np.ones((2, 5), np.float32), k=-1), OverflowError, ""),  # k before the shape test
    (lambda i: i.add_batch(["a"]), TypeError, "HnswIndex.add_batch() missing 1 required positional argument: 'vectors'"),
    (lambda i: i.search_batch(TWO, 1, 2), TypeError,
     "HnswIndex.search_batch() takes from 1 to 2 positional arguments but 3 were given"),
    (lambda i: i.search_batch(TWO, ef=2), TypeError, "HnswIndex.search_batch() got an unexpected keyword argument 'ef'"),
]


@pytest.mark.parametrize("call, kind, message", BATCH_ERRORS)
def test_refused_batches_change_nothing(call, kind, message):
    index = HnswIndex(4, max_elements=4, metric="l2")
    index.add_batch(["old"], np.zeros((1, 4), np.float32))
    before = index.search(np.ones(4, np.float32), k=10)
    with pytest.raises(kind, match="^" + re.escape(message)) as caught:
        call(index)
    assert type(caught.value) is kind
    assert len(index) == 1 and index.search(np.ones(4, np.float32), k=10) == before


class Ids:
    """A sequence of ids whose iteration runs `action` first, while add_batch holds the index."""

    def __init__(self, ids, action):
        self.ids, self.action, self.seen = ids, action, []

    def __len__(self):
        return len(self.ids)

    def __getitem__(self, position):
        if position == 0:
            for call in self.action:
                try:
                    self.seen.append(call())
                except RuntimeError as error:
                    self.seen.append(str(error))
        return self.ids[position]


def test_reentrant_calls_under_the_exclusive_borrow_of_add_batch():
    index = batch_index(ROWS[:10], IDS[:10])
    ids = Ids(["x", "y"], [lambda: len(index), lambda: index.search(ROWS[0]), lambda: index.contains("x"),
                           lambda: index.add("z", ROWS[0]), lambda: index.add_batch([], ROWS[:0])])
    index.add_batch(ids, ROWS[:2])
    assert ids.seen == ["Already mutably borrowed"] * 3 + ["Already borrowed"] * 2
    assert len(index) == 12 and not index.contains("z")


def test_reentrant_calls_under_the_shared_borrow_of_search_batch():
    index = batch_index(ROWS[:10], IDS[:10])
    seen = []

    class K:
        def __index__(self):
            seen.append(index.search_batch(ROWS[:1], 1))
            try:
                index.add_batch(["z"], ROWS[:1])
            except RuntimeError as error:
                seen.append(str(error))
            return 2

    assert len(index.search_batch(ROWS[:3], k=K())[0]) == 2
    assert seen == [[[("r0", 0.0)]], "Already borrowed"]


def test_docstrings():
    assert HnswIndex.add_batch.__text_signature__ == "($self, ids, vectors)"
    assert HnswIndex.search_batch.__text_signature__ == "($self, queries, k=10)"
    assert HnswIndex.add_batch.__doc__.startswith("Bulk-insert *n* vectors from a 2-D ``float32`` array.\n")
    assert "    Unique string identifiers \u2014 length must equal ``vectors.shape[0]``.\n" in HnswIndex.add_batch.__doc__
    assert HnswIndex.search_batch.__doc__.endswith(
        "list[list[tuple[str, float]]]\n    One inner list per query, each ``[(id, distance), ...]``.")
    assert HnswIndex.add.__doc__.startswith("Insert a single ``float32`` vector.\n\nParameters\n")
    assert HnswIndex.search.__text_signature__ == "($self, query, k=10, ef=None)"
