"""Conventions every class shares: argument binding and conversion errors, borrows, docstrings and text
signatures, immutability. Shown on Document and DocumentCorpus."""
import inspect

import pytest

from _norvu_search import Document, DocumentCorpus


def doc(doc_id="d"):
    return Document(doc_id, "t", "c")


BINDING_ERRORS = [
    (lambda: Document("a", "b", "c", None, 5),
     "Document.__new__() takes from 3 to 4 positional arguments but 5 were given"),
    (lambda: DocumentCorpus([], []), "DocumentCorpus.__new__() takes 1 positional arguments but 2 were given"),
    (lambda: DocumentCorpus([]).add(doc(), doc()),
     "DocumentCorpus.add() takes 1 positional arguments but 2 were given"),
    (lambda: Document("a", "b", "c", id="x"), "Document.__new__() got multiple values for argument 'id'"),
    (lambda: DocumentCorpus([]).get("x", doc_id="x"),
     "DocumentCorpus.get() got multiple values for argument 'doc_id'"),
    (lambda: Document("a", "b", "c", colour="red"), "Document.__new__() got an unexpected keyword argument 'colour'"),
    # keywords are looked at before missing arguments are collected
    (lambda: Document(titel="x"), "Document.__new__() got an unexpected keyword argument 'titel'"),
    (lambda: Document(), "Document.__new__() missing 3 required positional arguments: 'id', 'title', and 'content'"),
    (lambda: Document("a"), "Document.__new__() missing 2 required positional arguments: 'title' and 'content'"),
    (lambda: Document("a", "b"), "Document.__new__() missing 1 required positional argument: 'content'"),
    (lambda: Document(id="a", content="c"), "Document.__new__() missing 1 required positional argument: 'title'"),
    (lambda: Document(metadata={}), "Document.__new__() missing 3 required positional arguments: 'id', 'title', and 'content'"),
    (lambda: DocumentCorpus(), "DocumentCorpus.__new__() missing 1 required positional argument: 'documents'"),
    (lambda: DocumentCorpus([]).get(), "DocumentCorpus.get() missing 1 required positional argument: 'doc_id'"),
]


@pytest.mark.parametrize("call, message", BINDING_ERRORS, ids=[m for _, m in BINDING_ERRORS])
def test_binding_errors(call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message


def numbers():
    yield doc()


CONVERSION_ERRORS = [
    (lambda: Document(1, 2, 3), "argument 'id': 'int' object cannot be converted to 'PyString'"),
    (lambda: Document("a", None, "c"), "argument 'title': 'NoneType' object cannot be converted to 'PyString'"),
    (lambda: Document("a", "b", b"c"), "argument 'content': 'bytes' object cannot be converted to 'PyString'"),
    (lambda: Document("a", "b", "c", [("k", "v")]), "argument 'metadata': 'list' object cannot be converted to 'PyDict'"),
    (lambda: Document("a", "b", "c", {"k": 1}), "argument 'metadata': 'int' object cannot be converted to 'PyString'"),
    (lambda: Document("a", "b", "c", {1: "v"}), "argument 'metadata': 'int' object cannot be converted to 'PyString'"),
    (lambda: DocumentCorpus(""), "argument 'documents': Can't extract `str` to `Vec`"),
    (lambda: DocumentCorpus("abc"), "argument 'documents': Can't extract `str` to `Vec`"),
    (lambda: DocumentCorpus({}), "argument 'documents': 'dict' object cannot be converted to 'Sequence'"),
    (lambda: DocumentCorpus({doc()}), "argument 'documents': 'set' object cannot be converted to 'Sequence'"),
    (lambda: DocumentCorpus(numbers()), "argument 'documents': 'generator' object cannot be converted to 'Sequence'"),
    (lambda: DocumentCorpus(DocumentCorpus([])),
     "argument 'documents': 'DocumentCorpus' object cannot be converted to 'Sequence'"),
    (lambda: DocumentCorpus([doc(), doc(), 3]), "argument 'documents': 'int' object cannot be converted to 'Document'"),
    (lambda: DocumentCorpus([]).add("x"), "argument 'doc': 'str' object cannot be converted to 'Document'"),
    (lambda: DocumentCorpus([]).add(DocumentCorpus([])),
     "argument 'doc': 'DocumentCorpus' object cannot be converted to 'Document'"),
    (lambda: DocumentCorpus([]).get(5), "argument 'doc_id': 'int' object cannot be converted to 'PyString'"),
]


@pytest.mark.parametrize("call, message", CONVERSION_ERRORS, ids=[m for _, m in CONVERSION_ERRORS])
def test_conversion_errors_name_the_argument(call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert type(raised.value) is TypeError
    assert str(raised.value) == message


def test_conversions_run_in_parameter_order():
    with pytest.raises(TypeError, match="^argument 'id'"):
        Document(1, 2, 3, 4)
    with pytest.raises(TypeError, match="^argument 'content'"):
        Document("a", "b", 3, 4)


@pytest.mark.parametrize(
    "call",
    [lambda: Document("\ud800", "t", "c"), lambda: Document("i", "t", "c\udfff"),
     lambda: Document("i", "t", "c", {"k": "\ud800"}), lambda: DocumentCorpus([]).get("\udc80")],
)
def test_lone_surrogates_raise_unicode_encode_error_unchanged(call):
    with pytest.raises(UnicodeEncodeError) as raised:
        call()
    assert not str(raised.value).startswith("argument")


class FailingSequence:
    """A sequence whose iteration raises `error` after its first item."""

    def __init__(self, error):
        self.error = error

    def __len__(self):
        return 2

    def __getitem__(self, index):
        if index == 0:
            return doc()
        raise self.error


class TypeErrorSubclass(TypeError):
    pass


@pytest.mark.parametrize(
    "error", [OverflowError("too big"), ValueError("bad"), TypeErrorSubclass("sub"), KeyError("key")]
)
def test_other_exceptions_pass_unchanged(error):
    with pytest.raises(type(error)) as raised:
        DocumentCorpus(FailingSequence(error))
    assert raised.value is error


def test_a_type_error_of_the_iteration_is_reworded_and_keeps_its_cause():
    cause = KeyError("why")
    error = TypeError("boom")
    error.__cause__ = cause
    with pytest.raises(TypeError) as raised:
        DocumentCorpus(FailingSequence(error))
    assert str(raised.value) == "argument 'documents': boom"
    assert raised.value.__cause__ is cause


CLASS_DOCS = [
    (Document, "A document in the search corpus.", "(id, title, content, metadata=None)"),
    (DocumentCorpus, "A corpus of documents.", "(documents)"),
]


@pytest.mark.parametrize("cls, doc_text, signature", CLASS_DOCS)
def test_class_docstrings_and_text_signatures(cls, doc_text, signature):
    assert cls.__doc__ == doc_text
    assert cls.__text_signature__ == signature
    assert str(inspect.signature(cls)) == signature
    assert cls.__name__ == cls.__qualname__ and "." not in cls.__name__


METHOD_DOCS = [
    (Document.full_text, "Get full text (title + content).", "($self)"),
    (DocumentCorpus.add, "Add a document to the corpus.", "($self, doc)"),
    (DocumentCorpus.get, "Get a document by ID.", "($self, doc_id)"),
    (DocumentCorpus.is_empty, "Check if corpus is empty.", "($self)"),
    (DocumentCorpus.doc_ids, "Get all document IDs.", "($self)"),
]


@pytest.mark.parametrize("member, doc_text, signature", METHOD_DOCS)
def test_method_docstrings_and_text_signatures(member, doc_text, signature):
    assert member.__doc__ == doc_text
    assert member.__text_signature__ == signature


@pytest.mark.parametrize(
    "name, doc_text",
    [("id", "Document ID."), ("title", "Document title."), ("content", "Document content."),
     ("metadata", "Document metadata.")],
)
def test_getter_docstrings(name, doc_text):
    assert getattr(Document, name).__doc__ == doc_text


def test_methods_without_parameters_refuse_arguments():
    with pytest.raises(TypeError):
        doc().full_text(1)
    with pytest.raises(TypeError):
        DocumentCorpus([]).is_empty(x=1)


@pytest.mark.parametrize("cls", [Document, DocumentCorpus])
def test_classes_cannot_be_subclassed(cls):
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})


def test_instances_take_no_new_attributes():
    corpus = DocumentCorpus([])
    with pytest.raises(AttributeError):
        corpus.extra = 1


class ReenteringMeta(type):
    """Runs `on_lookup` whenever the module looks up the type's name for an error message: a way for
    user code to run while a member holds its borrow."""

    on_lookup = staticmethod(lambda: None)

    def __getattribute__(cls, name):
        if name == "__qualname__":
            ReenteringMeta.on_lookup()
        return super().__getattribute__(name)


class Probe(metaclass=ReenteringMeta):
    pass


@pytest.fixture
def reenter():
    """Installs the action a Probe lookup runs; every outcome goes to one list."""
    seen = []

    def install(action):
        def on_lookup():
            try:
                seen.append(action())
            except RuntimeError as error:
                seen.append(error)

        ReenteringMeta.on_lookup = staticmethod(on_lookup)
        return seen

    yield install
    ReenteringMeta.on_lookup = staticmethod(lambda: None)


def outcomes(seen):
    return [str(item) if isinstance(item, RuntimeError) else "ok" for item in seen]


def test_exclusive_borrow_of_add_refuses_every_reentrant_use(reenter):
    corpus = DocumentCorpus([doc("a")])
    seen = reenter(lambda: len(corpus))
    with pytest.raises(TypeError, match="argument 'doc'"):
        corpus.add(Probe())
    reenter(lambda: corpus.add(doc("b")))
    with pytest.raises(TypeError):
        corpus.add(Probe())
    assert outcomes(seen) == ["Already mutably borrowed", "Already borrowed"]
    # every borrow was released on the error paths
    corpus.add(doc("c"))
    assert corpus.doc_ids() == ["a", "c"]


def test_shared_borrow_admits_readers_and_refuses_writers(reenter):
    corpus = DocumentCorpus([doc("a")])
    seen = reenter(lambda: (len(corpus), corpus.get("a").id, repr(corpus)))
    with pytest.raises(TypeError, match="argument 'doc_id'"):
        corpus.get(Probe())
    assert seen == [(1, "a", "DocumentCorpus(len=1)")]
    reenter(lambda: corpus.add(doc("b")))
    with pytest.raises(TypeError):
        corpus.get(Probe())
    assert outcomes(seen[1:]) == ["Already borrowed"]
    assert len(corpus) == 1


def test_constructors_borrow_nothing(reenter):
    other = DocumentCorpus([])
    seen = reenter(lambda: other.add(doc("x")))

    class Items:
        def __len__(self):
            return 2

        def __getitem__(self, index):
            if index == 0:
                other.add(doc("from getitem"))
                return doc("a")
            if index == 1:
                return Probe()
            raise IndexError

    with pytest.raises(TypeError, match="'Probe' object cannot be converted to 'Document'"):
        DocumentCorpus(Items())
    assert outcomes(seen) == ["ok"]
    assert other.doc_ids() == ["from getitem", "x"]
