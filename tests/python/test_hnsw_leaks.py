"""HnswIndex releases every reference and every buffer it takes, on success and on every error path."""
import os
import subprocess
import sys
import tempfile

import numpy as np

from _norvu_search import HnswIndex
from leak_check import assert_no_growth, expect_error

ROWS = np.random.default_rng(2).standard_normal((12, 4)).astype(np.float32)
VECTOR = ROWS[0]
STRIDED = ROWS[:8:2, 1]
WRONG = ROWS[0].astype(np.float64)
ID = "some id"
IDS = [f"b{i}" for i in range(len(ROWS))]
FOLDER = tempfile.mkdtemp()
PATH = os.path.join(FOLDER, "index.bin")


def exercise_every_member():
    index = HnswIndex(4, metric="l2", m=4, max_elements=20, seed=1)
    for i, row in enumerate(ROWS):
        index.add(str(i), row)
    index.add(ID, STRIDED)
    index.search(VECTOR, 3), index.search(STRIDED[::-1], k=2, ef=5)
    index.search_batch(ROWS, 3), index.search_batch(ROWS[:, ::-1][:0], k=1)
    batch = HnswIndex(4, max_elements=20)
    batch.add_batch(IDS, ROWS.T.copy().T)
    index.len, len(index), index.is_empty(), index.dimension, index.metric, index.use_heuristic, repr(index)
    index.contains(ID), index.contains("absent")
    index.save(PATH)
    HnswIndex.load(PATH).search(VECTOR, 1)
    expect_error(lambda: index.add(ID, VECTOR), RuntimeError)
    expect_error(lambda: index.add("x", WRONG), TypeError)
    expect_error(lambda: index.add("x", VECTOR[:3]), RuntimeError)
    expect_error(lambda: index.search(VECTOR, k=ID), TypeError)
    expect_error(lambda: index.search(VECTOR, ef=-1), OverflowError)
    expect_error(lambda: HnswIndex(4, max_elements=20).search(VECTOR), RuntimeError)
    expect_error(lambda: batch.add_batch(IDS, ROWS), RuntimeError)
    expect_error(lambda: batch.add_batch(IDS[:3], ROWS), ValueError)
    expect_error(lambda: batch.add_batch(IDS + [4], ROWS), TypeError)
    expect_error(lambda: batch.add_batch(ID, ROWS), TypeError)
    expect_error(lambda: batch.search_batch(ROWS[:, :3]), ValueError)
    expect_error(lambda: batch.search_batch(VECTOR), TypeError)
    expect_error(lambda: HnswIndex(4, max_elements=20).search_batch(ROWS), RuntimeError)
    expect_error(lambda: HnswIndex(4, metric=ID), ValueError)
    expect_error(lambda: HnswIndex(0), BaseException)
    expect_error(lambda: HnswIndex.load(FOLDER), RuntimeError)
    expect_error(lambda: index.save(ID + "/x/y"), RuntimeError)


def check_no_growth():
    watched = [ROWS, VECTOR, STRIDED, WRONG, ID, IDS, PATH, HnswIndex]
    assert_no_growth(exercise_every_member, watched, rounds_per_block=10)


def test_no_reference_or_memory_growth():
    # In a fresh interpreter with a one-thread pool: the check is about references, and waking a full pool
    # for every batch call of hundreds of rounds takes seconds on a busy machine.
    subprocess.run([sys.executable, __file__], env=dict(os.environ, RAYON_NUM_THREADS="1"), check=True)


if __name__ == "__main__":
    check_no_growth()
