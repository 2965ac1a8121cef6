#include "norvu_python/search_result.h"

#include <string>

#include "norvu_core/float_text.h"
#include "norvu_python/document.h"

namespace norvu_python {

namespace {

PyRef document(PyObject* self) {
  return into_object<PyDocument>(SharedBorrow<PySearchResult>(self)->document);
}
PyRef score(PyObject* self) { return py_f64(SharedBorrow<PySearchResult>(self)->score); }
PyRef rank(PyObject* self) { return py_u64(SharedBorrow<PySearchResult>(self)->rank); }
PyRef doc_id(PyObject* self) { return py_str(SharedBorrow<PySearchResult>(self)->document.id()); }
PyRef title(PyObject* self) { return py_str(SharedBorrow<PySearchResult>(self)->document.title()); }

// Ranks print counted from 1; the id goes in as stored, nothing escaped.
PyRef repr(PyObject* self) {
  const SharedBorrow<PySearchResult> result(self);
  return py_str("SearchResult(rank=" + std::to_string(result->rank + 1) + ", doc_id='" +
                result->document.id() + "', score=" + norvu_core::format_three_decimals(result->score) + ")");
}

PyRef str(PyObject* self) { return py_str(norvu_ir::to_string(*SharedBorrow<PySearchResult>(self))); }

PyGetSetDef kGetters[] = {
    getter<document>("document", "The matched document."),
    getter<score>("score", "BM25 relevance score."),
    getter<rank>("rank", "Rank in the result set (0-indexed)."),
    getter<doc_id>("doc_id", "Document ID (convenience)."),
    getter<title>("title", "Document title (convenience)."),
    kEndOfGetters,
};

}  // namespace

const ClassSpec PySearchResult::spec = {
    .name = "SearchResult",
    .doc = "A search result with document, score, and rank.",
    .getters = kGetters,
    .repr = text_slot<repr>(),
    .str = text_slot<str>(),
};

PyRef py_search_results(std::vector<norvu_ir::SearchResult> results) {
  return py_list(
      results, [](norvu_ir::SearchResult& result) { return into_object<PySearchResult>(std::move(result)); });
}

}  // namespace norvu_python
