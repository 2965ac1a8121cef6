"""Vector search from Python beside hnswlib's Python bindings: the same graph parameters, top-10.

Data sets: ../shared/data/ann (Deep1B 10k, 96-d, cosine; SIFT 5k, 128-d, l2). Both indexes use M 16,
ef_construction 200 and ef_search 50. Reported:
  build    vectors/s of one bulk insertion from a float32 array (norvu add_batch; hnswlib add_items),
           both on as many threads as the pool has
  single   queries/s, one query per call on the calling thread, ids and distances read back as Python values
  batch    queries/s of all queries in one call (norvu search_batch; hnswlib knn_query with the pool's threads)
  recall   recall@10 of the single queries against the exact neighbours

  PYTHONPATH=build/release/python /usr/bin/python3 bench/bench_python_hnsw.py [--data DIR] [--seconds S]
"""
import argparse
import os
import sys
import time

import hnswlib
import numpy as np

import _norvu_search as ns
from bench_timing import pool_size, rate

HERE = os.path.dirname(os.path.abspath(__file__))
K = 10
M, EF_CONSTRUCTION, EF_SEARCH = 16, 200, 50
DATA_SETS = [("deep1b-96-10k", "cosine", "cosine"), ("sift-128-euclidean-5k", "l2", "l2")]


def recall(found_ids, truth):
    return np.mean([len(set(ids) & set(row[:K].tolist())) / K for ids, row in zip(found_ids, truth)])


def measure_norvu(base, queries, truth, metric, seconds):
    ids = [str(i) for i in range(len(base))]

    def build():
        index = ns.HnswIndex(base.shape[1], metric=metric, m=M, ef_construction=EF_CONSTRUCTION, ef_search=EF_SEARCH)
        index.add_batch(ids, base)
        return index

    start = time.perf_counter()
    index = build()
    built = len(base) / (time.perf_counter() - start)
    single = rate(len(queries), seconds, lambda: [index.search(q, K) for q in queries])
    batch = rate(len(queries), seconds, lambda: index.search_batch(queries, K))
    found = [[int(i) for i, _ in index.search(q, K)] for q in queries]
    return {"build": built, "single": single, "batch": batch, "recall": recall(found, truth)}


def measure_hnswlib(base, queries, truth, space, seconds):
    threads = pool_size()
    start = time.perf_counter()
    index = hnswlib.Index(space=space, dim=base.shape[1])
    index.init_index(max_elements=len(base), M=M, ef_construction=EF_CONSTRUCTION, random_seed=100)
    index.add_items(base, np.arange(len(base)), num_threads=threads)
    built = len(base) / (time.perf_counter() - start)
    index.set_ef(EF_SEARCH)

    def single_queries():
        out = []
        for q in queries:
            labels, distances = index.knn_query(q, k=K, num_threads=1)
            out.append(list(zip(labels[0].tolist(), distances[0].tolist())))
        return out

    single = rate(len(queries), seconds, single_queries)
    batch = rate(len(queries), seconds, lambda: index.knn_query(queries, k=K, num_threads=threads))
    found = [[label for label, _ in hits] for hits in single_queries()]
    return {"build": built, "single": single, "batch": batch, "recall": recall(found, truth)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", default=os.path.join(HERE, "..", "..", "shared", "data", "ann"))
    parser.add_argument("--seconds", type=float, default=2.0, help="minimum time per throughput figure")
    args = parser.parse_args()
    print(f"M {M}, ef_construction {EF_CONSTRUCTION}, ef_search {EF_SEARCH}, top-{K}, {pool_size()} threads, "
          f"Python {sys.version.split()[0]}, hnswlib {getattr(hnswlib, '__version__', '(Debian)')}")

    for name, metric, space in DATA_SETS:
        folder = os.path.join(args.data, name)
        base = np.load(os.path.join(folder, "base.npy"))
        queries = np.load(os.path.join(folder, "query.npy"))
        truth = np.load(os.path.join(folder, "gt.npy"))
        print(f"\n{name}: {len(base)} vectors, {len(queries)} queries, {base.shape[1]}-d, {metric}")
        print("| index | build (vectors/s) | single (queries/s) | batch (queries/s) | recall@10 |")
        print("|---|---:|---:|---:|---:|")
        for label, row in [(f"norvu {ns.version()}", measure_norvu(base, queries, truth, metric, args.seconds)),
                           ("hnswlib", measure_hnswlib(base, queries, truth, space, args.seconds))]:
            print(f"| {label} | {row['build']:,.0f} | {row['single']:,.0f} | {row['batch']:,.0f} | {row['recall']:.4f} |")


if __name__ == "__main__":
    main()
