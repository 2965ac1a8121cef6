"""The text search classes release every reference they take, on success and on every error path."""
import _norvu_search as ns
from _norvu_search import BM25Params, Document, DocumentCorpus, NorvuSearch, NorvuSearchParallel
from leak_check import assert_no_growth, expect_error

CORPUS = ns.create_sample_corpus()
CORPUS.add(Document("meta", "Category", "category", {"k": "v"}))
QUERY = "category theory search"
QUERIES = [QUERY, "monads", "the"]
BAD_QUERIES = [QUERY, 5]


def exercise_text_search():
    params = BM25Params(1.2, b=0.5)
    params.k1, params.b, repr(params)
    expect_error(lambda: BM25Params(QUERY), TypeError)

    engine = NorvuSearch(CORPUS, 1.2)
    for result in engine.search(QUERY):
        result.document.metadata, result.score, result.rank, result.doc_id, result.title, repr(result), str(result)
    for result, shares in engine.search_with_explanation(QUERY, 3):
        repr(result), dict(shares)
    engine.get_document("meta"), engine.get_document(QUERY), engine.num_documents, engine.num_terms
    engine.params, repr(engine)
    expect_error(lambda: engine.search(QUERY, QUERY), TypeError)
    expect_error(lambda: engine.search(QUERY, -1), OverflowError)
    expect_error(lambda: NorvuSearch(QUERIES), TypeError)
    expect_error(lambda: NorvuSearch(CORPUS, 1.0, QUERY), TypeError)

    searcher = NorvuSearchParallel(CORPUS)
    searcher.search(QUERY), searcher.search_batch(QUERIES, 2), searcher.num_documents, repr(searcher)
    expect_error(lambda: searcher.search_batch(BAD_QUERIES), TypeError)
    expect_error(lambda: searcher.search_batch(QUERY), TypeError)
    expect_error(lambda: ns.SearchResult(QUERY), TypeError)


def test_no_reference_or_memory_growth():
    watched = [CORPUS, QUERY, QUERIES, BAD_QUERIES, BM25Params, NorvuSearch, NorvuSearchParallel, ns.SearchResult]
    assert_no_growth(exercise_text_search, watched, rounds_per_block=25)
