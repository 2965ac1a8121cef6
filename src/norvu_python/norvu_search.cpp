/*
 * Binds the Python class NorvuSearch to norvu_ir::NorvuSearch. Construction and plain search are
 * handed to the shared helpers make_text_engine and search_text, which work over the
 * kTextEngineParams and kTextSearchParams signatures. search_with_explanation, get_document, the
 * getters and repr are defined here, and each reads the engine through a shared borrow.
 */
#include "norvu_python/norvu_search.h"

#include <string>
#include <vector>

#include "norvu_python/bm25_params.h"
#include "norvu_python/document.h"
#include "norvu_python/search_result.h"
#include "norvu_python/text_search_args.h"

namespace norvu_python {

namespace {

using norvu_ir::ExplainedResult;
using norvu_ir::NorvuSearch;

constexpr Signature<3> kNewSignature{"NorvuSearch", "__new__", kTextEngineParams};
// search and search_with_explanation bind the same parameter list and differ only in the name
// shown in errors.
constexpr Signature<2> kSearchSignature{"NorvuSearch", "search", kTextSearchParams};
constexpr Signature<2> kExplainSignature{"NorvuSearch", "search_with_explanation", kTextSearchParams};
constexpr Signature<1> kGetDocumentSignature{"NorvuSearch", "get_document", {{{"doc_id"}}}};

PyRef construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // The bound arguments go straight to make_text_engine, which builds the engine before
  // construct_object wraps it.
  return construct_object<PyNorvuSearch>(type,
                                         make_text_engine<NorvuSearch>(bind(kNewSignature, args, kwargs)));
}

PyRef search(PyObject* self, PyObject* args, PyObject* kwargs) {
  return search_text<PyNorvuSearch>(kSearchSignature, self, args, kwargs);
}

// (SearchResult, {term: contribution}); the dict follows the explanation's own (unspecified) order.
PyRef py_explained(ExplainedResult& explained) {
  // explained.first is moved into a new SearchResult object, and each term's float contribution is
  // widened to a Python float.
  return py_tuple(into_object<PySearchResult>(std::move(explained.first)),
                  py_dict(explained.second, py_str, [](float value) { return py_f64(value); }));
}

PyRef search_with_explanation(PyObject* self, PyObject* args, PyObject* kwargs) {
  const auto [query_arg, top_k_arg] = bind(kExplainSignature, args, kwargs);
  const SharedBorrow<PyNorvuSearch> engine(self);
  const std::string query = query_arg.convert(to_string);
  const std::uint64_t top_k = top_k_arg.convert(to_u64);
  // hits is not const because py_explained moves each result out of it.
  std::vector<ExplainedResult> hits = engine->search_with_explanation(query, top_k);
  return py_list(hits, py_explained);
}

PyRef get_document(PyObject* self, PyObject* args, PyObject* kwargs) {
  const auto [doc_id_arg] = bind(kGetDocumentSignature, args, kwargs);
  const SharedBorrow<PyNorvuSearch> engine(self);
  const std::string doc_id = doc_id_arg.convert(to_string);
  const norvu_ir::Document* found = engine->get_document(doc_id);
  // An unknown id gives None rather than an error.
  return found != nullptr ? into_object<PyDocument>(*found) : py_none();
}

PyRef num_documents(PyObject* self) { return py_u64(SharedBorrow<PyNorvuSearch>(self)->num_documents()); }
PyRef num_terms(PyObject* self) { return py_u64(SharedBorrow<PyNorvuSearch>(self)->num_terms()); }
PyRef params(PyObject* self) {
  // Each read returns a new BM25Params object built from the engine's parameters.
  return into_object<PyBM25Params>(SharedBorrow<PyNorvuSearch>(self)->params());
}

PyRef repr(PyObject* self) {
  const SharedBorrow<PyNorvuSearch> engine(self);
  // The parameters are printed through the to_string overload for BM25Params, and the counts
  // through std::to_string.
  return py_str("NorvuSearch(docs=" + std::to_string(engine->num_documents()) + ", terms=" +
                std::to_string(engine->num_terms()) + ", params=" + to_string(engine->params()) + ")");
}

// search shares kTextSearchDoc, which comes with the shared text-search helpers.
PyMethodDef kMethods[] = {
    method<search>(kSearchSignature, kTextSearchDoc),
    method<search_with_explanation>(kExplainSignature, "Search with score explanation."),
    method<get_document>(kGetDocumentSignature, "Get a document by ID."),
    kEndOfMethods,
};

PyGetSetDef kGetters[] = {
    getter<num_documents>("num_documents", "Number of documents in the corpus."),
    getter<num_terms>("num_terms", "Number of unique terms in the index."),
    getter<params>("params", "BM25 parameters."),
    kEndOfGetters,
};

}  // namespace

const ClassSpec PyNorvuSearch::spec = {
    .name = "NorvuSearch",
    .doc = "Norvu BM25 Search Engine.",
    .methods = kMethods,
    .getters = kGetters,
    .constructor = constructor_slot<construct>(kNewSignature),
    .repr = text_slot<repr>(),
};

}  // namespace norvu_python
