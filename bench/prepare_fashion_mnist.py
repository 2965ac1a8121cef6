#!/usr/bin/python3
"""Converts Debian's Fashion-MNIST (dataset-fashion-mnist) into the .npy layout of ../shared/data/ann:
base.npy (60,000 training images), query.npy (10,000 test images), both float32 [n, 784], and gt.npy,
the 100 exact L2 nearest neighbours of every query (int32, nearest first). Writes into the folder given
as the first argument, else $NORVU_FASHION_DIR, else fashion-mnist-784 in the benchmarks' cache folder
($XDG_CACHE_HOME/norvu-bench, else ~/.cache/norvu-bench), and does nothing when it is complete."""
import gzip
import os
import sys

import numpy as np

SOURCE = "/usr/share/datasets/fashion-mnist"


def read_images(name):
    with gzip.open(os.path.join(SOURCE, name)) as f:
        data = f.read()
    magic, count, rows, cols = np.frombuffer(data[:16], dtype=">u4")
    assert magic == 2051, f"{name}: not an IDX image file"
    pixels = np.frombuffer(data[16:], dtype=np.uint8, count=count * rows * cols)
    return pixels.reshape(count, rows * cols).astype(np.float32)


def exact_neighbours(base, queries, k=100, chunk=500):
    base64 = base.astype(np.float64)
    norms = (base64 * base64).sum(axis=1)
    out = np.empty((len(queries), k), dtype=np.int32)
    for start in range(0, len(queries), chunk):
        q = queries[start:start + chunk].astype(np.float64)
        d = norms[None, :] - 2.0 * q @ base64.T
        part = np.argpartition(d, k, axis=1)[:, :k]
        order = np.take_along_axis(d, part, axis=1).argsort(axis=1, kind="stable")
        out[start:start + chunk] = np.take_along_axis(part, order, axis=1)
    return out


def default_folder():
    if os.environ.get("NORVU_FASHION_DIR"):
        return os.environ["NORVU_FASHION_DIR"]
    cache = os.environ.get("XDG_CACHE_HOME", "")
    if not os.path.isabs(cache):
        cache = os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(cache, "norvu-bench", "fashion-mnist-784")


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else default_folder()
    files = [os.path.join(folder, f) for f in ("base.npy", "query.npy", "gt.npy")]
    if all(os.path.exists(f) for f in files):
        return
    os.makedirs(folder, exist_ok=True)
    base = read_images("train-images-idx3-ubyte.gz")
    queries = read_images("t10k-images-idx3-ubyte.gz")
    gt = exact_neighbours(base, queries)
    for path, array in zip(files, (base, queries, gt)):
        np.save(path + ".tmp.npy", array)
        os.replace(path + ".tmp.npy", path)


if __name__ == "__main__":
    main()
