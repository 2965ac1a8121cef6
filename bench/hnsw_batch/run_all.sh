#!/usr/bin/env bash
# Every batch measurement of the vector index, as reported: quality against one-by-one insertion on both
# data sets, then speed beside hnswlib on 1 and 8 threads. Run from the repository root after
# `make bench` has built build/release (the Fashion-MNIST conversion happens on first use).
set -euo pipefail
bin=build/release/bench
for data in deep fashion; do
  "$bin/batch_quality" check "$data"
done
for threads in 1 8; do
  RAYON_NUM_THREADS=$threads "$bin/bench_batch_vs_hnswlib" deep fashion
done
