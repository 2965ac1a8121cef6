"""The NorvuSearch class: scores checked bit for bit against an independent float32 model."""
import gc
import math
import struct

import pytest

import _norvu_search as ns
from _norvu_search import BM25Params, Document, DocumentCorpus, NorvuSearch
from bm25_reference import Bm25Reference, terms

QUERIES = [
    "category theory", "functional programming monads", "search search algorithm", "BFS DFS graph",
    "Lambda CALCULUS", "the of and", "", "zzz unknown", "data structures", "theory theory theory category",
]
PARAMS = [(1.5, 0.75), (1.2, 0.3), (0.0, 1.0), (2, 0), (-1.0, 5.0), (1e-45, -3.0)]


def bits(score):
    """The 32-bit pattern of a score (exact: scores are 32-bit floats widened), so NaNs compare too."""
    return struct.pack("<f", score)


def sample_documents():
    corpus = ns.create_sample_corpus()
    return [corpus.get(doc_id) for doc_id in corpus.doc_ids()]


def reference_for(documents, k1=1.5, b=0.75):
    return Bm25Reference([(d.title, d.content) for d in documents], k1, b)


@pytest.mark.parametrize("k1, b", PARAMS)
def test_scores_and_order_equal_the_float32_reference(k1, b):
    documents = sample_documents()
    engine = NorvuSearch(DocumentCorpus(documents), k1, b)
    reference = reference_for(documents, k1, b)
    position = {d.id: i for i, d in enumerate(documents)}
    for query in QUERIES:
        expected = reference.matches(terms(query))
        results = engine.search(query, 100)
        assert {position[r.doc_id]: bits(r.score) for r in results} == {d: bits(v) for d, v in expected.items()}, query
        assert [r.rank for r in results] == list(range(len(results)))
        if not any(math.isnan(v) for v in expected.values()):
            assert [r.score for r in results] == sorted(expected.values(), reverse=True)
        for result in results:
            score = "NaN" if math.isnan(result.score) else f"{result.score:.3f}"  # Python rounds the exact value
            assert repr(result) == f"SearchResult(rank={result.rank + 1}, doc_id='{result.doc_id}', score={score})"


@pytest.mark.parametrize("k1, b", [(float("nan"), 0.75), (float("inf"), 0.75), (1.5, float("nan"))])
def test_parameters_giving_nan_scores_still_return_every_match(k1, b):
    engine = NorvuSearch(ns.create_sample_corpus(), k1, b)
    results = engine.search("category theory", 2**64 - 1)
    assert len(results) == 4 and [r.rank for r in results] == [0, 1, 2, 3]
    assert all(r.score != r.score for r in results)
    assert repr(results[0]) == f"SearchResult(rank=1, doc_id='{results[0].doc_id}', score=NaN)"
    assert str(results[0]).endswith("(score: NaN)")
    assert len(engine.search_with_explanation("category theory", 2**64 - 1)) == 4


def test_top_k_keeps_the_best_and_equal_scores_stay_in_corpus_order():
    documents = [Document(str(i), "", "apple" if i % 2 else "apple pear") for i in range(8)]
    engine = NorvuSearch(DocumentCorpus(documents))
    results = engine.search("apple", 3)
    assert [r.doc_id for r in results] == ["1", "3", "5"]  # shorter documents score higher
    assert len(engine.search("apple")) == 8 and len(engine.search("apple", 10**19)) == 8


@pytest.mark.parametrize("query", ["category theory", "search search techniques", "monads and functors"])
def test_explanations_give_each_distinct_term_its_share(query):
    documents = sample_documents()
    engine = NorvuSearch(DocumentCorpus(documents))
    reference = reference_for(documents)
    position = {d.id: i for i, d in enumerate(documents)}
    explained = engine.search_with_explanation(query, 5)
    plain = engine.search(query, 5)
    assert [(r.doc_id, r.score, r.rank) for r, _ in explained] == [(r.doc_id, r.score, r.rank) for r in plain]
    for result, shares in explained:
        assert type(shares) is dict
        assert shares == reference.explain(terms(query), position[result.doc_id])
        assert set(shares) == set(terms(query))


def test_empty_answers():
    engine = NorvuSearch(ns.create_sample_corpus())
    for query, top_k in [("", 10), ("the and of", 10), ("!!! ---", 10), ("category", 0)]:
        assert engine.search(query, top_k) == []
        assert engine.search_with_explanation(query, top_k) == []
    empty = NorvuSearch(DocumentCorpus([]))
    assert (empty.search("anything"), empty.num_documents, empty.num_terms) == ([], 0, 0)


def test_get_document_copies_and_repeated_ids_name_the_later_document():
    corpus = DocumentCorpus([Document("x", "first", "a", {"k": "v"}), Document("y", "t", "b"),
                             Document("x", "second", "c")])
    engine = NorvuSearch(corpus)
    found = engine.get_document("x")
    assert (found.title, found.content) == ("second", "c")
    assert engine.get_document("x") is not found
    assert engine.get_document("missing") is None
    assert engine.num_documents == 3
    assert repr(engine) == f"NorvuSearch(docs=3, terms={engine.num_terms}, params=BM25(k1=1.5, b=0.75))"


def test_counts_params_and_repr():
    engine = NorvuSearch(DocumentCorpus([Document("a", "Hello", "hello world, the WORLD"), Document("b", "", "")]))
    assert (engine.num_documents, engine.num_terms) == (2, 2)
    assert repr(engine) == "NorvuSearch(docs=2, terms=2, params=BM25(k1=1.5, b=0.75))"
    tuned = NorvuSearch(DocumentCorpus([]), 1.2, b=1)
    assert repr(tuned) == "NorvuSearch(docs=0, terms=0, params=BM25(k1=1.2, b=1))"
    params = tuned.params
    assert type(params) is BM25Params and params is not tuned.params
    assert (params.k1, params.b) == (1.2000000476837158, 1.0)
    assert repr(NorvuSearch(DocumentCorpus([]), True).params) == "BM25Params(k1=1, b=0.75)"


def test_engine_keeps_its_own_copy_of_the_corpus():
    corpus = DocumentCorpus([Document("a", "t", "apple")])
    engine = NorvuSearch(corpus)
    corpus.add(Document("b", "t", "apple apple"))
    assert engine.num_documents == 1
    assert [r.doc_id for r in engine.search("apple")] == ["a"]
    assert engine.get_document("b") is None


def test_results_and_documents_outlive_the_engine():
    engine = NorvuSearch(ns.create_sample_corpus())
    results, document = engine.search("category"), engine.get_document("doc1")
    del engine
    gc.collect()
    assert results[0].document.title and document.title == "Introduction to Category Theory"


def test_top_k_and_query_conversions():
    engine = NorvuSearch(ns.create_sample_corpus())

    class Two:
        def __index__(self):
            return 2

    class Text(str):
        pass

    assert len(engine.search("category", True)) == 1
    assert len(engine.search(query=Text("category"), top_k=Two())) == 2


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda e: NorvuSearch([]), TypeError,
         r"^argument 'corpus': 'list' object cannot be converted to 'DocumentCorpus'$"),
        (lambda e: NorvuSearch(ns.create_sample_corpus(), None), TypeError, r"^argument 'k1': "),
        (lambda e: NorvuSearch(ns.create_sample_corpus(), b="x"), TypeError, r"^argument 'b': "),
        (lambda e: NorvuSearch(), TypeError, r"^NorvuSearch.__new__\(\) missing 1 required positional argument: 'corpus'$"),
        (lambda e: NorvuSearch(ns.create_sample_corpus(), 1.2, k1=1.0), TypeError,
         r"^NorvuSearch.__new__\(\) got multiple values for argument 'k1'$"),
        (lambda e: e.search(), TypeError, r"^NorvuSearch.search\(\) missing 1 required positional argument: 'query'$"),
        (lambda e: e.search(5), TypeError, r"^argument 'query': 'int' object cannot be converted to 'PyString'$"),
        (lambda e: e.search("\ud800"), UnicodeEncodeError, ""),
        (lambda e: e.search("x", -1), OverflowError, r"^(?!argument)"),
        (lambda e: e.search("x", 2**64), OverflowError, r"^(?!argument)"),
        (lambda e: e.search("x", 1.5), TypeError, r"^argument 'top_k': "),
        (lambda e: e.search("x", None), TypeError, r"^argument 'top_k': "),
        (lambda e: e.search("x", 1, 2), TypeError,
         r"^NorvuSearch.search\(\) takes from 1 to 2 positional arguments but 3 were given$"),
        (lambda e: e.search_with_explanation("x", top_k="3"), TypeError, r"^argument 'top_k': "),
        (lambda e: e.search_with_explanation(q="x"), TypeError,
         r"^NorvuSearch.search_with_explanation\(\) got an unexpected keyword argument 'q'$"),
        (lambda e: e.get_document(None), TypeError,
         r"^argument 'doc_id': 'NoneType' object cannot be converted to 'PyString'$"),
        (lambda e: e.get_document("a", "b"), TypeError,
         r"^NorvuSearch.get_document\(\) takes 1 positional arguments but 2 were given$"),
    ],
)
def test_argument_errors(call, error, message):
    engine = NorvuSearch(ns.create_sample_corpus())
    with pytest.raises(error, match=message):
        call(engine)


def test_corpus_under_exclusive_borrow_is_refused():
    corpus = DocumentCorpus([])
    seen = []

    class Meta(type):
        def __getattribute__(cls, name):  # corpus.add reads __qualname__ under its exclusive borrow
            if name == "__qualname__":
                try:
                    NorvuSearch(corpus)
                except RuntimeError as error:
                    seen.append(str(error))
            return super().__getattribute__(name)

    with pytest.raises(TypeError, match="'Odd' object cannot be converted to 'Document'"):
        corpus.add(Meta("Odd", (), {})())
    assert seen == ["Already mutably borrowed"]
    assert NorvuSearch(corpus).num_documents == 0


def test_class_documentation():
    assert NorvuSearch.__doc__ == "Norvu BM25 Search Engine."
    assert NorvuSearch.__text_signature__ == "(corpus, k1=1.5, b=0.75)"
    assert NorvuSearch.search.__doc__ == "Search for documents matching a query."
    assert NorvuSearch.search.__text_signature__ == "($self, query, top_k=10)"
    assert NorvuSearch.search_with_explanation.__doc__ == "Search with score explanation."
    assert NorvuSearch.get_document.__text_signature__ == "($self, doc_id)"
    assert NorvuSearch.num_terms.__doc__ == "Number of unique terms in the index."
    assert NorvuSearch.num_documents.__doc__ == "Number of documents in the corpus."
    assert NorvuSearch.params.__doc__ == "BM25 parameters."
    assert str(NorvuSearch(DocumentCorpus([]))) == "NorvuSearch(docs=0, terms=0, params=BM25(k1=1.5, b=0.75))"
