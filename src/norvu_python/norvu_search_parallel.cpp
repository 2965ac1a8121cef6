#include "norvu_python/norvu_search_parallel.h"

#include <string>
#include <string_view>
#include <vector>

#include "norvu_python/search_result.h"
#include "norvu_python/text_search_args.h"

namespace norvu_python {

namespace {

using norvu_parallel::NorvuSearchParallel;

constexpr Signature<3> kNewSignature{"NorvuSearchParallel", "__new__", kTextEngineParams};
constexpr Signature<2> kSearchSignature{"NorvuSearchParallel", "search", kTextSearchParams};
constexpr Signature<2> kSearchBatchSignature{
    "NorvuSearchParallel", "search_batch", {{{"queries"}, kTextSearchParams[1]}}};

PyRef construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return construct_object<PyNorvuSearchParallel>(
      type, make_text_engine<NorvuSearchParallel>(bind(kNewSignature, args, kwargs)));
}

PyRef search(PyObject* self, PyObject* args, PyObject* kwargs) {
  return search_text<PyNorvuSearchParallel>(kSearchSignature, self, args, kwargs);
}

std::vector<std::string> to_queries(PyObject* object) { return to_vec(object, to_string); }

// Every query is converted before the pool starts and every Python object is made after it ends: the
// pool's threads see only native strings and the engine. The interpreter lock stays held throughout.
PyRef search_batch(PyObject* self, PyObject* args, PyObject* kwargs) {
  const auto [queries_arg, top_k_arg] = bind(kSearchBatchSignature, args, kwargs);
  const SharedBorrow<PyNorvuSearchParallel> searcher(self);
  const std::vector<std::string> queries = queries_arg.convert(to_queries);
  const std::uint64_t top_k = top_k_arg.convert(to_u64);
  const std::vector<std::string_view> views(queries.begin(), queries.end());
  auto batch = searcher->search_batch(views, top_k);
  return py_list(batch, [](std::vector<norvu_ir::SearchResult>& results) {
    return py_search_results(std::move(results));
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
    method<search>(kSearchSignature, kTextSearchDoc),
    method<search_batch>(kSearchBatchSignature, "Execute multiple queries in parallel."),
    kEndOfMethods,
};

PyGetSetDef kGetters[] = {
    getter<num_documents>("num_documents", "Number of documents."),
    kEndOfGetters,
};

}  // namespace

const ClassSpec PyNorvuSearchParallel::spec = {
    .name = "NorvuSearchParallel",
    .doc = "Parallel Norvu Search Engine for batch queries.",
    .methods = kMethods,
    .getters = kGetters,
    .constructor = constructor_slot<construct>(kNewSignature),
    .repr = text_slot<repr>(),
};

}  // namespace norvu_python
