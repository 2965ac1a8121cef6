// Arguments shared by the two text search classes, NorvuSearch and NorvuSearchParallel.
#pragma once

#include <cstdint>

#include "norvu_python/binding/class.h"
#include "norvu_python/bm25_params.h"
#include "norvu_python/document_corpus.h"

namespace norvu_python {

// The constructors' (corpus, k1=1.5, b=0.75): `corpus` is checked and borrowed shared while k1 and b
// are converted and its documents are copied, in list order, into the engine's own corpus. Later
// changes to the corpus argument never reach the engine.
template <class Engine>
Engine make_text_engine(PyObject* corpus_arg, PyObject* k1_arg, PyObject* b_arg) {
  const SharedBorrow<PyDocumentCorpus> corpus =
      convert_arg("corpus", corpus_arg, borrow_arg<PyDocumentCorpus>);
  const norvu_ir::BM25Params params = PyBM25Params::from_args(k1_arg, b_arg);
  return Engine(norvu_ir::DocumentCorpus::from_documents(corpus->documents()), params);
}

// The searches' top_k=10. None is converted like any other value, and refused.
inline std::uint64_t to_top_k(PyObject* top_k_arg) {
  return convert_arg_or("top_k", top_k_arg, to_u64, std::uint64_t{10});
}

}  // namespace norvu_python
