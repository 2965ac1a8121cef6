"""Timing helpers shared by the Python benchmarks."""

import os
import time


def pool_size():
    value = os.environ.get("RAYON_NUM_THREADS", "")
    return int(value) if value.isdigit() and int(value) > 0 else len(os.sched_getaffinity(0))


def rate(count, min_seconds, run):
    """Items per second of the best of repeated runs, repeating for at least `min_seconds`."""
    best, spent = float("inf"), 0.0
    while spent < min_seconds:
        start = time.perf_counter()
        run()
        elapsed = time.perf_counter() - start
        best, spent = min(best, elapsed), spent + elapsed
    return count / best
