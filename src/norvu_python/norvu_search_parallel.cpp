#include "norvu_python/norvu_search_parallel.h"

#include <string>
#include <string_view>
#include <vector>

#include "norvu_python/search_result.h"
#include "norvu_python/text_search_args.h"

namespace norvu_python {

namespace {

using norvu_parallel::NorvuSearchParallel;

constexpr Signature<3> kNewSignature{"NorvuSearchParallel.__new__()", {"corpus", "k1", "b"}, 1};
constexpr Signature<2> kSearchSignature{"NorvuSearchParallel.search()", {"query", "top_k"}, 1};
constexpr Signature<2> kSearchBatchSignature{"NorvuSearchParallel.search_batch()", {"queries", "top_k"}, 1};

PyRef construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  const auto [corpus_arg, k1_arg, b_arg] = bind(kNewSignature, args, kwargs);
  return construct_object<PyNorvuSearchParallel>(
      type, make_text_engine<NorvuSearchParallel>(corpus_arg, k1_arg, b_arg));
}

PyRef search(PyObject* self, PyObject* args, PyObject* kwargs) {
  const auto [query_arg, top_k_arg] = bind(kSearchSignature, args, kwargs);
  const SharedBorrow<PyNorvuSearchParallel> searcher(self);
  const std::string query = convert_arg("query", query_arg, to_string);
  const std::uint64_t top_k = to_top_k(top_k_arg);
  return PySearchResult::into_py_list(searcher->search(query, top_k));
}

std::vector<std::string> to_queries(PyObject* object) { return to_vec(object, to_string); }

// Every query is converted before the pool starts and every Python object is made after it ends: the
// pool's threads see only native strings and the engine. The interpreter lock stays held throughout.
PyRef search_batch(PyObject* self, PyObject* args, PyObject* kwargs) {
  const auto [queries_arg, top_k_arg] = bind(kSearchBatchSignature, args, kwargs);
  const SharedBorrow<PyNorvuSearchParallel> searcher(self);
  const std::vector<std::string> queries = convert_arg("queries", queries_arg, to_queries);
  const std::uint64_t top_k = to_top_k(top_k_arg);
  const std::vector<std::string_view> views(queries.begin(), queries.end());
  auto batch = searcher->search_batch(views, top_k);
  return py_list(batch, [](std::vector<norvu_ir::SearchResult>& results) {
    return PySearchResult::into_py_list(std::move(results));
  });
}

PyRef num_documents(PyObject* self) {
  return py_u64(SharedBorrow<PyNorvuSearchParallel>(self)->num_documents());
}

PyRef repr(PyObject* self) {
  return py_str("NorvuSearchParallel(docs=" +
                std::to_string(SharedBorrow<PyNorvuSearchParallel>(self)->num_documents()) + ")");
}

PyMethodDef kMethods[] = {
    method<search>("search", "search($self, query, top_k=10)\n--\n\nSearch for documents matching a query."),
    method<search_batch>(
        "search_batch",
        "search_batch($self, queries, top_k=10)\n--\n\nExecute multiple queries in parallel."),
    kEndOfMethods,
};

PyGetSetDef kGetters[] = {
    getter<num_documents>("num_documents", "Number of documents."),
    kEndOfGetters,
};

}  // namespace

const ClassSpec PyNorvuSearchParallel::spec = {
    .name = "NorvuSearchParallel",
    .text_signature = "(corpus, k1=1.5, b=0.75)",
    .doc = "Parallel Norvu Search Engine for batch queries.",
    .methods = kMethods,
    .getters = kGetters,
    .constructor = constructor_slot<construct>(),
    .repr = text_slot<repr>(),
};

}  // namespace norvu_python
