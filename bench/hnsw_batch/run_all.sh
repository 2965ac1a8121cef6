#!/usr/bin/env bash
# Every batch measurement of the vector index, as reported: the least-snapshot sweep and the quality
# against one-by-one insertion, then speed beside hnswlib on 1 and 8 threads, then memory per vector
# beside hnswlib's (each build in a process of its own). Run from the repository root after `make bench`
# has built build/release; Fashion-MNIST is converted on first use.
set -euo pipefail
bin=build/release/bench
"$bin/batch_quality" sweep deep 5 1 64 256 384 512 640 768 896 1024 2048
for data in deep fashion; do
  "$bin/batch_quality" check "$data"
done
RAYON_NUM_THREADS=8 "$bin/bench_batch_vs_hnswlib" deep
RAYON_NUM_THREADS=1 "$bin/bench_batch_vs_hnswlib" deep
RAYON_NUM_THREADS=8 "$bin/bench_batch_vs_hnswlib" --rounds 1 fashion
RAYON_NUM_THREADS=1 "$bin/bench_batch_vs_hnswlib" --rounds 1 fashion
for data in deep fashion; do
  for who in norvu hnswlib; do
    RAYON_NUM_THREADS=8 "$bin/memory_per_vector" "$who" "$data"
  done
done
