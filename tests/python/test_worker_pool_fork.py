"""The worker pool in a child made by os.fork() after the parent has used it (as multiprocessing does),
and at interpreter exit with the pool's threads alive."""
import json
import os
import subprocess
import sys
import textwrap

# Run in a fresh interpreter of four pool threads: the script forks, and a hung child is ended by its
# alarm, failing the test instead of stalling the suite.
FORK_AFTER_USE = textwrap.dedent("""
    import json, os, pickle, signal
    import numpy as np
    import _norvu_search as ns

    rows = np.random.default_rng(0).standard_normal((1000, 16)).astype(np.float32)
    ids = [str(i) for i in range(len(rows))]
    index = ns.HnswIndex(16, metric="l2", seed=1)
    index.add_batch(ids, rows)
    corpus = ns.create_sample_corpus()
    for i in range(300):
        corpus.add(ns.Document(f"g{i}", f"title {i % 7}", " ".join(f"w{(i * j) % 50}" for j in range(20))))
    texts = ns.NorvuSearchParallel(corpus)
    queries = ["machine learning", "w3 w4", "title 5"] + [f"w{i} w{i + 1}" for i in range(200)]

    def added_recall():
        added = ns.HnswIndex(16, metric="l2")
        added.add_batch(ids, rows)
        exact = np.argsort(((rows[None].astype(np.float64) - rows[:200, None]) ** 2).sum(axis=2), axis=1)
        found = sum(len({hit for hit, _ in hits} & {ids[i] for i in near[:10]})
                    for hits, near in zip(added.search_batch(rows[:200], k=10), exact))
        return len(added), found / 2000

    def batches():
        return {"vectors": index.search_batch(rows[:300], k=5),
                "texts": [[(r.doc_id, r.score, r.rank) for r in results] for results in texts.search_batch(queries, 10)]}

    parent = batches()
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        signal.alarm(60)
        with os.fdopen(write_end, "wb") as pipe:
            pickle.dump((batches(), added_recall()), pipe)
        os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as pipe:
        answer = pipe.read()
    _, status = os.waitpid(pid, 0)
    child, (added, recall) = pickle.loads(answer) if answer else (None, (0, 0.0))
    print(json.dumps({"status": status, "equal": child == parent, "added": added, "recall": recall}))
    print(json.dumps({"again": batches() == parent}))
""")


def test_a_forked_child_runs_every_batch_kind_like_its_parent():
    env = dict(os.environ, RAYON_NUM_THREADS="4")
    done = subprocess.run([sys.executable, "-c", FORK_AFTER_USE], env=env, capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    forked, parent_again = (json.loads(line) for line in done.stdout.splitlines())
    assert forked["status"] == 0, "the child was killed or failed"
    assert forked["equal"]
    # Levels are drawn from entropy, so a batch-built graph differs from run to run: it is judged by its
    # recall, measured at 1.0 in each of 100 runs.
    assert forked["added"] == 1000 and forked["recall"] >= 0.95
    assert parent_again["again"], "the parent's pool changed"
