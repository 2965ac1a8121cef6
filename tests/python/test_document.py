"""The Document class."""
import collections

import pytest

from _norvu_search import Document


def test_getters_and_text_forms():
    doc = Document("a", "", "")
    assert (doc.id, doc.title, doc.content) == ("a", "", "")
    assert doc.full_text() == " "
    assert str(doc) == "[a] "
    assert repr(doc) == "Document(id='a', title='')"


def test_text_is_stored_as_given_and_never_escaped():
    doc = Document("ïd\n", "it's \\ ü", "naïve 日本")
    assert (doc.id, doc.title, doc.content) == ("ïd\n", "it's \\ ü", "naïve 日本")
    assert repr(doc) == "Document(id='ïd\n', title='it's \\ ü')"
    assert str(doc) == "[ïd\n] it's \\ ü"
    assert doc.full_text() == "it's \\ ü naïve 日本"


def test_keywords_in_any_order_equal_positions():
    by_position = Document("i", "t", "c", {"k": "v"})
    by_keyword = Document(metadata={"k": "v"}, content="c", id="i", title="t")
    for attribute in ("id", "title", "content", "metadata"):
        assert getattr(by_position, attribute) == getattr(by_keyword, attribute)


def test_str_subclasses_are_stored_as_plain_text():
    class Text(str):
        pass

    doc = Document(Text("i"), Text("t"), "c", {Text("k"): Text("v")})
    assert type(doc.id) is str and doc.id == "i"
    assert type(next(iter(doc.metadata))) is str


@pytest.mark.parametrize(
    "metadata, expected",
    [(None, None), ({}, {}), ({"a": "1", "b": "2"}, {"a": "1", "b": "2"}),
     (collections.OrderedDict([("x", "y")]), {"x": "y"})],
)
def test_metadata_none_empty_and_dict_subclasses(metadata, expected):
    doc = Document("i", "t", "c", metadata)
    assert doc.metadata == expected
    assert type(doc.metadata) is (type(None) if expected is None else dict)


def test_omitted_metadata_reads_none():
    assert Document("i", "t", "c").metadata is None


def test_metadata_is_read_from_dict_storage_not_overridden_methods():
    class Lying(dict):
        def items(self):
            return [("fake", "fake")]

        def __iter__(self):
            return iter(["fake"])

    assert Document("i", "t", "c", Lying(real="yes")).metadata == {"real": "yes"}


def test_metadata_reads_are_fresh_copies_in_a_stable_order():
    doc = Document("i", "t", "c", {str(n): str(n * n) for n in range(50)})
    first = doc.metadata
    first["new"] = "x"
    del first["3"]
    assert "new" not in doc.metadata and doc.metadata["3"] == "9"
    assert doc.metadata is not doc.metadata
    assert list(doc.metadata) == list(doc.metadata)


@pytest.mark.parametrize("attribute", ["id", "title", "content", "metadata", "anything"])
def test_documents_are_immutable(attribute):
    doc = Document("i", "t", "c")
    with pytest.raises(AttributeError):
        setattr(doc, attribute, "x")
    with pytest.raises(AttributeError):
        delattr(doc, attribute)


def test_equality_is_identity():
    assert Document("i", "t", "c") != Document("i", "t", "c")
