"""Every member's text signature states the parameters its binder accepts: their names and order, which
are required, and the default each left-out parameter takes."""

import functools
import inspect

import numpy as np
import pytest

import _norvu_search as module
from _norvu_search import BM25Params, Document, DocumentCorpus, HnswIndex, NorvuSearch, NorvuSearchParallel

WORDS = ["alpha", "beta", "gamma", "delta", "epsilon"]
# Every document matches "alpha", with scores that vary with k1 and b, so more hits than ten exist.
CORPUS_DOCS = [
    Document(f"d{i}", f"alpha {WORDS[i % 5]}", " ".join(["alpha"] * (1 + i % 4) + [WORDS[i % 3]] * (i % 7)))
    for i in range(30)
]


def vector_index():
    index = HnswIndex(4, seed=7)
    rows = np.random.default_rng(3).random((60, 4), dtype=np.float32)
    for i, row in enumerate(rows):
        index.add(str(i), row)
    return index


def instances():
    corpus = DocumentCorpus(CORPUS_DOCS)
    return {
        Document: CORPUS_DOCS[0],
        DocumentCorpus: corpus,
        BM25Params: BM25Params(),
        NorvuSearch: NorvuSearch(corpus),
        NorvuSearchParallel: NorvuSearchParallel(corpus),
        HnswIndex: vector_index(),
    }


def parameters(member):
    """The parameters of the member's text signature, without the instance it is called on."""
    params = list(inspect.signature(member).parameters.values())
    if member.__text_signature__.startswith("($self"):
        params = params[1:]
    return params


def members_with_parameters():
    """(display name, callable, parameters) of every constructor, method and function taking any."""
    found = []
    objects = instances()
    for name in module.__all__:
        cls = getattr(module, name)
        if not isinstance(cls, type):
            continue
        if cls.__text_signature__ is not None:
            found.append((f"{name}.__new__()", cls, parameters(cls)))
        for attr in sorted(a for a in vars(cls) if not a.startswith("__")):
            member = getattr(cls, attr)
            if not callable(member) or getattr(member, "__text_signature__", None) is None:
                continue
            params = parameters(member)
            if not params:
                continue
            bound = member if not member.__text_signature__.startswith("($self") else getattr(objects[cls], attr)
            found.append((f"{name}.{attr}()", bound, params))
    return found


MEMBERS = members_with_parameters()


def test_every_member_with_parameters_is_covered():
    names = {display for display, _, _ in MEMBERS}
    assert {"HnswIndex.__new__()", "HnswIndex.load()", "NorvuSearch.search()", "Document.__new__()"} <= names


def quoted(names):
    names = [f"'{n}'" for n in names]
    if len(names) <= 2:
        return " and ".join(names)
    return ", ".join(names[:-1]) + ", and " + names[-1]


@pytest.mark.parametrize("display, call, params", MEMBERS, ids=[m[0] for m in MEMBERS])
def test_binder_accepts_the_text_signature(display, call, params):
    # Each name sits at its position: filling positions 0..i and naming parameter i collides on it.
    for i, param in enumerate(params):
        with pytest.raises(TypeError) as raised:
            call(*[object()] * (i + 1), **{param.name: object()})
        assert str(raised.value) == f"{display} got multiple values for argument '{param.name}'"

    # As many parameters as the signature lists, the ones without a default required.
    required = [p.name for p in params if p.default is inspect.Parameter.empty]
    count = len(params)
    taken = f"{count}" if len(required) == count else f"from {len(required)} to {count}"
    with pytest.raises(TypeError) as raised:
        call(*[object()] * (count + 1))
    assert str(raised.value) == f"{display} takes {taken} positional arguments but {count + 1} were given"
    if required:
        plural = "argument" if len(required) == 1 else "arguments"
        with pytest.raises(TypeError) as raised:
            call()
        assert str(raised.value) == (
            f"{display} missing {len(required)} required positional {plural}: {quoted(required)}"
        )


def hits(results):
    return [(r.doc_id, r.score, r.rank) for r in results]


def saved(index, path):
    index.save(str(path))
    return path.read_bytes()


def default_cases(tmp_path):
    """(display name, call with the required arguments given, what to compare of two calls' results)."""
    objects = instances()
    text = objects[NorvuSearch]
    parallel = objects[NorvuSearchParallel]
    vectors = objects[HnswIndex]
    queries = np.random.default_rng(5).random((3, 4), dtype=np.float32)
    files = iter(range(1000))
    return [
        ("BM25Params.__new__()", BM25Params, repr),
        ("Document.__new__()", functools.partial(Document, "d", "t", "c"), lambda d: (repr(d), d.metadata)),
        ("NorvuSearch.__new__()", functools.partial(NorvuSearch, objects[DocumentCorpus]),
         lambda e: (repr(e), hits(e.search("alpha beta", 100)))),
        ("NorvuSearchParallel.__new__()", functools.partial(NorvuSearchParallel, objects[DocumentCorpus]),
         lambda e: hits(e.search("alpha beta", 100))),
        ("NorvuSearch.search()", functools.partial(text.search, "alpha"), hits),
        ("NorvuSearch.search_with_explanation()", functools.partial(text.search_with_explanation, "alpha"),
         lambda found: [(hits([r]), e) for r, e in found]),
        ("NorvuSearchParallel.search()", functools.partial(parallel.search, "alpha"), hits),
        ("NorvuSearchParallel.search_batch()", functools.partial(parallel.search_batch, ["alpha", "beta"]),
         lambda batch: [hits(r) for r in batch]),
        # The index file holds every construction parameter but the seed, which an empty index never uses.
        ("HnswIndex.__new__()", functools.partial(HnswIndex, 4),
         lambda index: saved(index, tmp_path / f"{next(files)}.bin")),
        ("HnswIndex.search()", functools.partial(vectors.search, queries[0]), lambda found: found),
        ("HnswIndex.search_batch()", functools.partial(vectors.search_batch, queries), lambda found: found),
    ]


WITH_DEFAULTS = [display for display, _, params in MEMBERS
                 if any(p.default is not inspect.Parameter.empty for p in params)]


def test_every_member_with_defaults_has_a_case(tmp_path):
    assert sorted(display for display, _, _ in default_cases(tmp_path)) == sorted(WITH_DEFAULTS)


@pytest.mark.parametrize("display", WITH_DEFAULTS)
def test_a_left_out_parameter_takes_the_default_of_the_text_signature(display, tmp_path):
    [(call, observe)] = [(c, o) for d, c, o in default_cases(tmp_path) if d == display]
    [params] = [p for d, _, p in MEMBERS if d == display]
    left_out = observe(call())
    for param in params:
        if param.default is not inspect.Parameter.empty:
            assert observe(call(**{param.name: param.default})) == left_out, param.name
