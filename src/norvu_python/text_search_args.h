// Parameters and members shared by the two text search classes, NorvuSearch and NorvuSearchParallel.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "norvu_python/binding/class.h"
#include "norvu_python/bm25_params.h"
#include "norvu_python/document_corpus.h"
#include "norvu_python/search_result.h"

namespace norvu_python {

// The constructors' (corpus, k1=1.5, b=0.75) and the searches' (query, top_k=10).
inline constexpr std::array<Param, 3> kTextEngineParams{{{"corpus"}, kK1Param, kBParam}};
inline constexpr std::array<Param, 2> kTextSearchParams{{{"query"}, {"top_k", 10u}}};

inline constexpr char kTextSearchDoc[] = "Search for documents matching a query.";

// An engine from the arguments bound to kTextEngineParams: `corpus` is checked and borrowed shared while
// k1 and b are converted and its documents are copied, in list order, into the engine's own corpus.
// Later changes to the corpus argument never reach the engine.
template <class Engine>
Engine make_text_engine(const BoundArgs<3>& args) {
  const auto& [corpus_arg, k1_arg, b_arg] = args;
  const SharedBorrow<PyDocumentCorpus> corpus = corpus_arg.convert(borrow_arg<PyDocumentCorpus>);
  const norvu_ir::BM25Params params = bm25_params_from(k1_arg, b_arg);
  return Engine(norvu_ir::DocumentCorpus::from_documents(corpus->documents()), params);
}

// search(query, top_k=10) of the class Py, whose signature is `signature` (kTextSearchParams).
// None for top_k is converted like any other value, and refused.
template <class Py>
PyRef search_text(const Signature<2>& signature, PyObject* self, PyObject* args, PyObject* kwargs) {
  const auto [query_arg, top_k_arg] = bind(signature, args, kwargs);
  const SharedBorrow<Py> engine(self);
  const std::string query = query_arg.convert(to_string);
  const std::uint64_t top_k = top_k_arg.convert(to_u64);
  return py_search_results(engine->search(query, top_k));
}

}  // namespace norvu_python
