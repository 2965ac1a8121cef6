"""Vector search: fill an HNSW index from numpy float32 rows, query it, save it and load it back."""
import os
import tempfile

import numpy as np

import _norvu_search as ns

rng = np.random.default_rng(42)
vectors = rng.standard_normal((2000, 64)).astype(np.float32)
ids = [f"item{i}" for i in range(len(vectors))]

index = ns.HnswIndex(dimension=64, metric="cosine")
index.add_batch(ids, vectors)  # inserted in parallel on the worker pool
index.add("extra", -vectors[0])  # or one at a time
print(index)

query = vectors[123] + 0.1 * rng.standard_normal(64).astype(np.float32)
print("\nnearest to a noisy copy of item123:")
for item_id, distance in index.search(query, k=5):
    print(f"  {item_id}  dist={distance:.4f}")

print("\nevery item's own vector, searched as a batch, finds the item first:")
hits = index.search_batch(vectors[:500], k=1)
print(" ", sum(found[0][0] == item_id for found, item_id in zip(hits, ids)), "of 500")

# A wider beam (ef) trades speed for recall on this one query.
print("\nwith ef=200:", [item_id for item_id, _ in index.search(query, k=3, ef=200)])

with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, "vectors.hnsw")
    index.save(path)
    loaded = ns.HnswIndex.load(path)
    print("\nloaded:", loaded, "| same hits:", loaded.search(query, k=5) == index.search(query, k=5))
