"""Text search over the sample corpus: ranked hits, a score explained term by term, a parallel batch."""
import _norvu_search as ns

corpus = ns.create_sample_corpus()
corpus.add(ns.Document("doc11", "Search Engines", "An inverted index maps each term to the documents holding it.",
                       {"topic": "search"}))

engine = ns.NorvuSearch(corpus, k1=1.2, b=0.75)
print(engine)

print("\nquery: category theory")
for result in engine.search("category theory", top_k=3):
    print(" ", result)

print("\nwhy the best hit for 'search algorithm' ranks first:")
best, shares = engine.search_with_explanation("search algorithm", top_k=1)[0]
for term, share in sorted(shares.items()):
    print(f"  {term}: {share:.3f}")
print(f"  total {best.score:.3f} for {best.document.title!r}")

print("\nbatch of queries on the worker pool:")
searcher = ns.NorvuSearchParallel(corpus)
queries = ["functional programming", "graph traversal queue", "inverted index"]
for query, results in zip(queries, searcher.search_batch(queries, top_k=2)):
    print(f"  {query!r}: {[r.doc_id for r in results]}")
