"""An independent float32 model of the engine's analysis and BM25 scoring, for exact comparisons.

Every step is one 32-bit operation in the engine's order; the logarithm is the platform's logf.
"""
import ctypes
import re

import numpy as np

STOP_WORDS = frozenset(
    "a an and are as at be by for from has he in is it its of on that the to was will with this they "
    "them their have but not or can been which than when".split())

_libm = ctypes.CDLL("libm.so.6")
_libm.logf.restype = ctypes.c_float
_libm.logf.argtypes = [ctypes.c_float]

f32 = np.float32


def terms(text):
    return [word for word in re.findall("[a-z0-9]+", text.lower()) if word not in STOP_WORDS]


class Bm25Reference:
    def __init__(self, documents, k1=1.5, b=0.75):
        """`documents`: (title, content) pairs in corpus order."""
        self.k1, self.b = f32(k1), f32(b)
        self.counts = []  # per document: term -> occurrences
        self.lengths = []
        for title, content in documents:
            words = terms(title + " " + content)
            self.lengths.append(len(words))
            counted = {}
            for word in words:
                counted[word] = counted.get(word, 0) + 1
            self.counts.append(counted)
        n = f32(len(documents))
        df = {}
        for counted in self.counts:
            for word in counted:
                df[word] = df.get(word, 0) + 1
        self.idf = {word: self._idf(n, f32(d)) for word, d in df.items()}
        self.avg_length = f32(sum(self.lengths)) / n if documents else f32(0)

    @staticmethod
    def _idf(n, df):
        q = ((n - df) + f32(0.5)) / (df + f32(0.5)) + f32(1.0)
        return f32(_libm.logf(float(q)))

    def contribution(self, word, doc, big_k, kp1):
        idf = self.idf.get(word, f32(0))
        tf = self.counts[doc].get(word, 0)
        if idf == 0 or tf == 0:
            return f32(0)
        t = f32(tf)
        return (idf * (kp1 * t)) / (t + big_k)

    def _factors(self, doc):
        ratio = f32(self.lengths[doc]) / self.avg_length
        return ((ratio * self.b) + (f32(1.0) - self.b)) * self.k1, f32(1.0) + self.k1

    @np.errstate(all="ignore")  # parameters such as k1 = -1 give 0 / 0 as the engine does
    def score(self, query_terms, doc):
        if self.lengths[doc] == 0 or not query_terms:
            return f32(0)
        big_k, kp1 = self._factors(doc)
        total = f32(0)
        for word in query_terms:
            total = total + self.contribution(word, doc, big_k, kp1)
        return total

    def explain(self, query_terms, doc):
        big_k, kp1 = self._factors(doc)
        return {word: float(self.contribution(word, doc, big_k, kp1)) for word in query_terms}

    def matches(self, query_terms):
        """Positions holding at least one query term, with their scores."""
        wanted = set(query_terms)
        return {doc: float(self.score(query_terms, doc))
                for doc, counted in enumerate(self.counts) if wanted & counted.keys()}
