"""Text search from Python beside Xapian's Python bindings (BM25, k1 1.5, b 0.75, the same terms), top-10.

Workload: WordNet's 117,659 glosses (title + gloss) with the 362 AOL queries. Reported:
  build         documents/s to make a searchable index from Python strings (norvu: Document objects,
                DocumentCorpus, NorvuSearch; Xapian: one posting per term occurrence, committed to a
                database in a temporary folder, from terms tokenized beforehand and timed apart)
  single        queries/s, one query per call on the calling thread, hit ids read back
  batch         queries/s of 20,000 queries (the AOL queries repeated): norvu's search_batch on its worker
                pool; Xapian from a pool of as many processes, one database handle each (its bindings
                hold the interpreter lock, so threads only slow it down)
Queries without a term after analysis (such as "the") are left out for both.

  PYTHONPATH=build/release/python /usr/bin/python3 bench/bench_python_text.py [--data DIR] [--seconds S]
"""
import argparse
import concurrent.futures
import json
import os
import re
import sys
import tempfile
import time

import xapian

import _norvu_search as ns
from bench_timing import pool_size, rate

HERE = os.path.dirname(os.path.abspath(__file__))
STOP_WORDS = frozenset(
    "a an and are as at be by for from has he in is it its of on that the to was will with this they "
    "them their have but not or can been which than when".split())
WORD = re.compile("[a-z0-9]+")
TOP_K = 10
BATCH = 20_000


def terms(text):
    return [w for w in WORD.findall(text.lower()) if w not in STOP_WORDS]


def load_jsonl(path):
    with open(path, encoding="utf-8") as lines:
        return [json.loads(line) for line in lines if line.strip()]


def timed(run):
    start = time.perf_counter()
    result = run()
    return result, time.perf_counter() - start


def measure_norvu(records, queries, seconds):
    corpus, corpus_time = timed(
        lambda: ns.DocumentCorpus([ns.Document(r["id"], r.get("title", ""), r.get("text", "")) for r in records]))
    engine, engine_time = timed(lambda: ns.NorvuSearch(corpus))
    parallel = ns.NorvuSearchParallel(corpus)
    single = rate(len(queries), seconds, lambda: [[r.doc_id for r in engine.search(q, TOP_K)] for q in queries])
    batch = (queries * (BATCH // len(queries) + 1))[:BATCH]
    batched = rate(len(batch), seconds, lambda: [[r.doc_id for r in hits] for hits in parallel.search_batch(batch, TOP_K)])
    top = {q: [r.doc_id for r in engine.search(q, TOP_K)] for q in queries}
    build = len(records) / (corpus_time + engine_time)
    return {"build": build, "single": single, "batch": batched,
            "note": f"corpus objects {corpus_time:.2f} s + index {engine_time:.2f} s"}, top


def xapian_search(db, query_terms):
    enquire = xapian.Enquire(db)
    enquire.set_query(xapian.Query(xapian.Query.OP_OR, query_terms))
    enquire.set_weighting_scheme(xapian.BM25Weight(1.5, 0, 1, 0.75, 0.5))
    return [match.document.get_data().decode() for match in enquire.get_mset(0, TOP_K)]


_worker_db = None


def open_worker_database(folder):
    global _worker_db
    _worker_db = xapian.Database(folder)


def search_in_worker(query_terms):
    return xapian_search(_worker_db, query_terms)


def measure_xapian(records, queries, seconds, folder):
    document_terms, tokenize_time = timed(lambda: [terms(r.get("title", "") + " " + r.get("text", "")) for r in records])

    def index():
        db = xapian.WritableDatabase(folder, xapian.DB_CREATE_OR_OVERWRITE)
        for record, words in zip(records, document_terms):
            doc = xapian.Document()
            doc.set_data(record["id"])
            for word in words:
                doc.add_term(word)  # one posting per occurrence: wdf counts them
            db.add_document(doc)
        db.commit()
        db.close()

    _, index_time = timed(index)
    db = xapian.Database(folder)
    query_terms = [terms(q) for q in queries]
    single = rate(len(queries), seconds, lambda: [xapian_search(db, t) for t in query_terms])

    batch = (query_terms * (BATCH // len(query_terms) + 1))[:BATCH]
    with concurrent.futures.ProcessPoolExecutor(pool_size(), initializer=open_worker_database,
                                                initargs=(folder,)) as workers:
        batched = rate(len(batch), seconds, lambda: list(workers.map(search_in_worker, batch, chunksize=64)))
    top = {q: xapian_search(db, t) for q, t in zip(queries, query_terms)}
    return {"build": len(records) / index_time, "single": single, "batch": batched,
            "note": f"index {index_time:.2f} s (+ tokenizing in Python {tokenize_time:.2f} s, not counted)"}, top


def overlap(ours, theirs):
    """Mean share of Xapian's top-10 ids that norvu's top-10 holds too, over queries it finds anything for."""
    shares = [len(set(ours[q]) & set(theirs[q])) / len(theirs[q]) for q in theirs if theirs[q]]
    return sum(shares) / len(shares)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", default=os.path.join(HERE, "..", "..", "shared", "data", "ir"))
    parser.add_argument("--seconds", type=float, default=2.0, help="minimum time per throughput figure")
    args = parser.parse_args()

    records = load_jsonl(os.path.join(args.data, "wordnet", "corpus.jsonl"))
    queries = [q["text"] for q in load_jsonl(os.path.join(args.data, "querylog_aol", "queries.jsonl")) if terms(q["text"])]
    print(f"wordnet: {len(records)} documents, querylog_aol: {len(queries)} queries, top-{TOP_K}, "
          f"{pool_size()} threads, Python {sys.version.split()[0]}")

    norvu, norvu_top = measure_norvu(records, queries, args.seconds)
    with tempfile.TemporaryDirectory(prefix="norvu_bench_xapian_") as folder:
        peer, peer_top = measure_xapian(records, queries, args.seconds, folder)

    print(f"\n| engine | build (docs/s) | single (queries/s) | batch (queries/s) | notes |")
    print("|---|---:|---:|---:|---|")
    for name, row in [(f"norvu {ns.version()}", norvu), (f"Xapian {xapian.version_string()}", peer)]:
        print(f"| {name} | {row['build']:,.0f} | {row['single']:,.0f} | {row['batch']:,.0f} | {row['note']} |")
    print(f"\ntop-10 overlap with Xapian (its BM25 idf differs): {overlap(norvu_top, peer_top):.1%}")


if __name__ == "__main__":
    main()
