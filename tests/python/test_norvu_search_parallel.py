"""The NorvuSearchParallel class."""
import gc
import os
import subprocess
import sys
import textwrap

import pytest

import _norvu_search as ns
from _norvu_search import Document, DocumentCorpus, NorvuSearch, NorvuSearchParallel

# Run in a fresh interpreter, since the worker pool's size is fixed when the pool is first made.
BATCH_EQUALS_SINGLE = textwrap.dedent("""
    import random
    import _norvu_search as ns

    rng = random.Random(7)
    words = [f"w{i}" for i in range(60)] + ["the", "of", "Category", "theory"]
    corpus = ns.create_sample_corpus()
    for i in range(400):
        corpus.add(ns.Document(f"g{i}", " ".join(rng.choices(words, k=3)), " ".join(rng.choices(words, k=rng.randrange(40)))))
    queries = ["", "the of", "nothing here"] + [" ".join(rng.choices(words, k=rng.randrange(1, 5))) for _ in range(300)]

    def key(results):
        return [(r.doc_id, r.title, r.document.content, r.score, r.rank) for r in results]

    for k1, b, top_k in [(1.5, 0.75, 10), (1.2, 0.5, 3), (0.9, 1.0, 0), (1.5, 0.75, 1000)]:
        parallel, single = ns.NorvuSearchParallel(corpus, k1, b), ns.NorvuSearch(corpus, k1=k1, b=b)
        batch = parallel.search_batch(queries, top_k)
        assert len(batch) == len(queries)
        for query, results in zip(queries, batch):
            assert key(results) == key(parallel.search(query, top_k)) == key(single.search(query, top_k)), query
    print("ok")
""")


@pytest.mark.parametrize("threads", ["1", "4"])
def test_batches_equal_single_searches(threads):
    env = dict(os.environ, RAYON_NUM_THREADS=threads)
    run = subprocess.run([sys.executable, "-c", BATCH_EQUALS_SINGLE], env=env, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "ok\n"


def test_defaults_equal_explicit_parameters_and_the_single_engine():
    corpus = ns.create_sample_corpus()
    default, explicit = NorvuSearchParallel(corpus), NorvuSearchParallel(corpus, 1.5, 0.75)
    single = NorvuSearch(corpus)
    for query in ["category theory", "search algorithm", "monads"]:
        expected = [(r.doc_id, r.score) for r in single.search(query)]
        assert [(r.doc_id, r.score) for r in default.search(query)] == expected
        assert [(r.doc_id, r.score) for r in explicit.search(query)] == expected


def test_batch_shapes_and_sequence_kinds():
    searcher = NorvuSearchParallel(ns.create_sample_corpus())
    assert searcher.search_batch([]) == []
    assert searcher.search_batch(["category", "search"], 0) == [[], []]
    by_tuple = searcher.search_batch(("category", "the", "search"), top_k=2)
    assert [[r.rank for r in results] for results in by_tuple] == [[0, 1], [], [0, 1]]

    class Text(str):
        pass

    class Queries:  # a sequence type of its own, read by iteration
        def __len__(self):
            return 2

        def __getitem__(self, index):
            if index < 2:
                return Text("category")
            raise IndexError

    assert [len(results) for results in searcher.search_batch(Queries(), 1)] == [1, 1]


def test_counts_repr_and_independence_from_the_corpus_argument():
    corpus = DocumentCorpus([Document("x", "t", "apple"), Document("y", "t", "b"), Document("x", "t", "c")])
    searcher = NorvuSearchParallel(corpus)
    corpus.add(Document("z", "apple", "apple"))
    assert searcher.num_documents == 3
    assert repr(searcher) == str(searcher) == "NorvuSearchParallel(docs=3)"
    assert [r.doc_id for r in searcher.search("apple")] == ["x"]
    assert repr(NorvuSearchParallel(ns.create_sample_corpus())) == "NorvuSearchParallel(docs=10)"


def test_results_outlive_the_searcher():
    searcher = NorvuSearchParallel(ns.create_sample_corpus())
    batch = searcher.search_batch(["category theory"])
    del searcher
    gc.collect()
    assert batch[0][0].document.content


class Counting:
    """A sequence of queries whose second item is not a str; records which items were read."""

    def __init__(self):
        self.read = []

    def __len__(self):
        return 3

    def __getitem__(self, index):
        self.read.append(index)
        return ["category", 7, "search"][index]


def test_a_bad_item_ends_the_batch_before_any_query_runs():
    searcher = NorvuSearchParallel(ns.create_sample_corpus())
    queries = Counting()
    with pytest.raises(TypeError, match="^argument 'queries': 'int' object cannot be converted to 'PyString'$"):
        searcher.search_batch(queries, top_k=-1)  # top_k is not looked at: queries come first
    assert queries.read == [0, 1]


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda s: NorvuSearchParallel([]), TypeError,
         r"^argument 'corpus': 'list' object cannot be converted to 'DocumentCorpus'$"),
        (lambda s: NorvuSearchParallel(ns.create_sample_corpus(), None), TypeError, r"^argument 'k1': "),
        (lambda s: NorvuSearchParallel(corpus=ns.create_sample_corpus(), b=[]), TypeError, r"^argument 'b': "),
        (lambda s: NorvuSearchParallel(k1=1.0), TypeError,
         r"^NorvuSearchParallel.__new__\(\) missing 1 required positional argument: 'corpus'$"),
        (lambda s: s.search(b"x"), TypeError, r"^argument 'query': 'bytes' object cannot be converted to 'PyString'$"),
        (lambda s: s.search("x", -1), OverflowError, r"^(?!argument)"),
        (lambda s: s.search("x", None), TypeError, r"^argument 'top_k': "),
        (lambda s: s.search_batch("category"), TypeError, r"^argument 'queries': Can't extract `str` to `Vec`$"),
        (lambda s: s.search_batch({"category"}), TypeError,
         r"^argument 'queries': 'set' object cannot be converted to 'Sequence'$"),
        (lambda s: s.search_batch(q for q in ["x"]), TypeError,
         r"^argument 'queries': 'generator' object cannot be converted to 'Sequence'$"),
        (lambda s: s.search_batch(["x", "\udc80"]), UnicodeEncodeError, ""),
        (lambda s: s.search_batch(["x"], -1), OverflowError, r"^(?!argument)"),
        (lambda s: s.search_batch(["x"], None), TypeError, r"^argument 'top_k': "),
        (lambda s: s.search_batch(), TypeError,
         r"^NorvuSearchParallel.search_batch\(\) missing 1 required positional argument: 'queries'$"),
        (lambda s: s.search_batch(["x"], 1, 2), TypeError,
         r"^NorvuSearchParallel.search_batch\(\) takes from 1 to 2 positional arguments but 3 were given$"),
    ],
)
def test_argument_errors(call, error, message):
    searcher = NorvuSearchParallel(ns.create_sample_corpus())
    with pytest.raises(error, match=message):
        call(searcher)


def test_class_documentation_and_members():
    assert NorvuSearchParallel.__doc__ == "Parallel Norvu Search Engine for batch queries."
    assert NorvuSearchParallel.__text_signature__ == "(corpus, k1=1.5, b=0.75)"
    assert NorvuSearchParallel.search_batch.__doc__ == "Execute multiple queries in parallel."
    assert NorvuSearchParallel.search_batch.__text_signature__ == "($self, queries, top_k=10)"
    assert NorvuSearchParallel.search.__doc__ == "Search for documents matching a query."
    assert NorvuSearchParallel.num_documents.__doc__ == "Number of documents."
    for absent in ("search_with_explanation", "get_document", "num_terms", "params"):
        assert not hasattr(NorvuSearchParallel, absent)
