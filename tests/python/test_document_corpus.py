"""The DocumentCorpus class."""
import pytest

from _norvu_search import Document, DocumentCorpus


def docs(*ids):
    return [Document(i, f"title {n}", f"content {n}") for n, i in enumerate(ids)]


@pytest.mark.parametrize("empty", [[], (), range(0)])
def test_empty_sequences_give_an_empty_corpus(empty):
    corpus = DocumentCorpus(empty)
    assert len(corpus) == 0
    assert corpus.is_empty() is True
    assert repr(corpus) == str(corpus) == "DocumentCorpus(len=0)"
    assert not corpus
    assert corpus.doc_ids() == []


def test_repeated_ids_are_kept_and_lookup_finds_the_latest():
    corpus = DocumentCorpus(docs("x", "y", "x"))
    assert len(corpus) == 3 and corpus.is_empty() is False and corpus
    assert corpus.doc_ids() == ["x", "y", "x"]
    assert corpus.get("x").title == "title 2"

    corpus.add(Document("y", "newer", "c"))
    assert len(corpus) == 4
    assert corpus.doc_ids() == ["x", "y", "x", "y"]
    assert corpus.get("y").title == "newer"
    assert repr(corpus) == "DocumentCorpus(len=4)"


def test_the_same_document_object_twice_gives_two_documents():
    doc = Document("d", "t", "c")
    assert len(DocumentCorpus([doc, doc])) == 2


def test_any_sequence_with_item_access_is_read():
    class Items:
        def __init__(self, items):
            self.items = items

        def __getitem__(self, index):
            return self.items[index]

        def __len__(self):
            raise RuntimeError("length is only a hint")

    assert DocumentCorpus(Items(docs("a", "b"))).doc_ids() == ["a", "b"]


def test_a_wrong_length_report_does_not_matter():
    class Huge(list):
        def __len__(self):
            return 2**62

    assert len(DocumentCorpus(Huge(docs("a", "b", "c")))) == 3


@pytest.mark.parametrize("probe", ["x ", "X", " x", ""])
def test_lookup_is_exact(probe):
    assert DocumentCorpus(docs("x")).get(probe) is None


def test_documents_cross_by_copy():
    original = Document("x", "t", "c", {"k": "v"})
    corpus = DocumentCorpus([original])
    first, second = corpus.get("x"), corpus.get(doc_id="x")
    assert first is not second and first is not original
    for attribute in ("id", "title", "content", "metadata"):
        assert getattr(first, attribute) == getattr(second, attribute) == getattr(original, attribute)
    # the documents of the corpus keep their metadata order
    assert list(first.metadata) == list(original.metadata)


def test_errors_leave_the_corpus_unchanged():
    corpus = DocumentCorpus(docs("a"))
    with pytest.raises(TypeError):
        corpus.add("not a document")
    with pytest.raises(TypeError):
        DocumentCorpus(docs("a", "b") + [3])
    assert corpus.doc_ids() == ["a"]
