"""Property: the engine's terms are Python's re.findall("[a-z0-9]+", text.lower()) minus the stop words,
for any Unicode text, as seen through search."""
import os

from hypothesis import given, settings, strategies as st

from _norvu_search import Document, DocumentCorpus, NorvuSearch
from bm25_reference import STOP_WORDS, Bm25Reference, terms

# Characters that lower-case into word characters (Kelvin sign, capital I with dot above), that lower-case
# into several characters, or that sit next to the word range, mixed with stop words and arbitrary text.
TRICKY = list("AZaz09_-' \t\n\u212a\u0130\u03a3\u00df\u1e9e\uff21\u0131\u017f\u00c0\u2160") + ["\U0001f600"]
WORDS = sorted(STOP_WORDS) + ["Word", "KELVIN", "x1", "İstanbul", "ΣΑΣ"]
pieces = st.one_of(
    st.text(st.characters(blacklist_categories=("Cs",)), max_size=8),
    st.text(st.sampled_from(TRICKY), max_size=8),
    st.sampled_from(WORDS),
)
texts = st.lists(pieces, max_size=12).map("".join)

EXAMPLES = 60 if os.environ.get("NORVU_SANITIZED") == "1" else 300


@settings(max_examples=EXAMPLES, deadline=None)
@given(title=texts, content=texts)
def test_engine_terms_equal_pythons_word_pattern_minus_stop_words(title, content):
    expected = terms(title + " " + content)
    engine = NorvuSearch(DocumentCorpus([Document("d", title, content)]))
    assert engine.num_terms == len(set(expected))

    # With one document every term scores by its own count and the document's length, so equal scores
    # mean equal counts and lengths.
    reference = Bm25Reference([(title, content)])
    for term in set(expected):
        hits = engine.search(term)
        assert [hit.score for hit in hits] == [float(reference.score([term], 0))], term

    # The query side runs the same analysis: one explanation entry per distinct term of the text.
    explained = engine.search_with_explanation(title + " " + content)
    assert [set(shares) for _, shares in explained] == ([set(expected)] if expected else [])
