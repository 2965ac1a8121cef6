"""The SearchResult class, as the text searches hand it out."""
import gc

import pytest

import _norvu_search as ns
from _norvu_search import Document, DocumentCorpus, NorvuSearch, SearchResult


@pytest.fixture(scope="module")
def engine():
    return NorvuSearch(DocumentCorpus([
        Document("doc1", "Monads", "monads monads in functional programming", {"kind": "note"}),
        Document("doc2", "Functors", "functors map categories"),
        Document("it's", "quote ' and \\ kept", "monads"),
    ]))


def test_getters_and_text_forms_of_the_first_and_later_hits(engine):
    first, second = engine.search("monads", 2)
    assert (first.rank, first.doc_id, first.title) == (0, "doc1", "Monads")
    assert repr(first) == f"SearchResult(rank=1, doc_id='doc1', score={first.score:.3f})"
    assert str(first) == f"#1 [doc1] Monads (score: {first.score:.3f})"
    assert second.rank == 1
    assert repr(second) == f"SearchResult(rank=2, doc_id='it\'s', score={second.score:.3f})"
    assert str(second).startswith("#2 [it's] quote ' and \\ kept (score: ")


def test_document_getter_gives_a_new_full_copy_each_time(engine):
    result = engine.search("monads", 1)[0]
    first, second = result.document, result.document
    assert first is not second
    for attribute in ("id", "title", "content", "metadata"):
        assert getattr(first, attribute) == getattr(second, attribute)
    assert first.metadata == {"kind": "note"}
    assert result.doc_id is not result.doc_id


def test_results_outlive_their_engine():
    engine = NorvuSearch(ns.create_sample_corpus())
    results = engine.search("category theory", 3)
    del engine
    gc.collect()
    assert [r.doc_id for r in results] == [r.document.id for r in results]
    assert all(r.document.content for r in results)


@pytest.mark.parametrize("args, kwargs", [((), {}), ((1, 2), {"x": 3})])
def test_no_constructor(args, kwargs):
    with pytest.raises(TypeError, match="^No constructor defined for SearchResult$"):
        SearchResult(*args, **kwargs)


def test_class_documentation_and_read_only_attributes(engine):
    assert SearchResult.__doc__ == "A search result with document, score, and rank."
    assert SearchResult.__text_signature__ is None
    docs = {name: getattr(SearchResult, name).__doc__ for name in ("document", "score", "rank", "doc_id", "title")}
    assert docs == {
        "document": "The matched document.",
        "score": "BM25 relevance score.",
        "rank": "Rank in the result set (0-indexed).",
        "doc_id": "Document ID (convenience).",
        "title": "Document title (convenience).",
    }
    result = engine.search("monads", 1)[0]
    for attribute in ("score", "rank", "extra"):
        with pytest.raises(AttributeError):
            setattr(result, attribute, 1)
