"""Every member, on its success and error paths, releases every reference it takes."""
import _norvu_search as ns
from _norvu_search import Document, DocumentCorpus
from leak_check import assert_no_growth, expect_error


class Failing:
    def __len__(self):
        raise ValueError("no length")

    def __getitem__(self, index):
        if index < 2:
            return KEPT_DOCUMENT
        raise TypeError("stop")


KEPT_DOCUMENT = Document("kept", "title", "content", {"k": "v", "k2": "v2"})
METADATA = {"a": "1", "b": "2"}
BAD_METADATA = {"a": "1", "b": 2}
ID = "some id"
DOCS = [KEPT_DOCUMENT, Document("x", "t", "c")]


def exercise_every_member():
    document = Document(ID, "title", "content", METADATA)
    document.id, document.title, document.content, document.metadata, document.full_text()
    repr(document), str(document)
    expect_error(lambda: Document(ID, "t", "c", BAD_METADATA), TypeError)
    expect_error(lambda: Document(ID, "t", "\ud800"), UnicodeEncodeError)
    expect_error(lambda: Document(ID, "t", "c", metadata=METADATA, id=ID), TypeError)
    expect_error(lambda: Document(ID), TypeError)

    corpus = DocumentCorpus(DOCS)
    corpus.add(KEPT_DOCUMENT)
    corpus.get("kept").metadata, corpus.get(ID), corpus.doc_ids(), corpus.is_empty(), len(corpus), repr(corpus)
    expect_error(lambda: corpus.add(ID), TypeError)
    expect_error(lambda: corpus.get(5), TypeError)
    expect_error(lambda: DocumentCorpus(Failing()), TypeError)
    expect_error(lambda: DocumentCorpus(DOCS + [ID]), TypeError)
    expect_error(lambda: DocumentCorpus(ID), TypeError)
    ns.create_sample_corpus(), ns.version()


def test_no_reference_or_memory_growth():
    watched = [KEPT_DOCUMENT, METADATA, BAD_METADATA, ID, DOCS, Document, DocumentCorpus]
    assert_no_growth(exercise_every_member, watched, rounds_per_block=25)
