/*
 * Binds the Python class DocumentCorpus to norvu_ir::DocumentCorpus. __new__ turns a sequence of
 * Document objects into documents, each copied out through PyDocument::extract_bound, and builds
 * the corpus from them. add takes an exclusive borrow because it changes the corpus, while get,
 * is_empty, doc_ids, len() and repr only read through shared borrows.
 */
#include "norvu_python/document_corpus.h"

#include <string>
#include <vector>

#include "norvu_python/document.h"

namespace norvu_python {

namespace {

using norvu_ir::Document;
using norvu_ir::DocumentCorpus;

constexpr Signature<1> kNewSignature{"DocumentCorpus", "__new__", {{{"documents"}}}};
constexpr Signature<1> kAddSignature{"DocumentCorpus", "add", {{{"doc"}}}};
constexpr Signature<1> kGetSignature{"DocumentCorpus", "get", {{{"doc_id"}}}};

// Each element goes through PyDocument::extract_bound, so any element that is not a Document
// raises and ends the conversion.
std::vector<Document> to_documents(PyObject* object) { return to_vec(object, PyDocument::extract_bound); }

PyRef construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  const auto [documents_arg] = bind(kNewSignature, args, kwargs);
  // The whole list is converted before from_documents runs, so one bad element means no corpus is
  // built.
  std::vector<Document> documents = documents_arg.convert(to_documents);
  return construct_object<PyDocumentCorpus>(type, DocumentCorpus::from_documents(std::move(documents)));
}

PyRef add(PyObject* self, PyObject* args, PyObject* kwargs) {
  const auto [doc_arg] = bind(kAddSignature, args, kwargs);
  // The exclusive borrow is taken before the document is converted and is held through the
  // insertion.
  const ExclusiveBorrow<PyDocumentCorpus> corpus(self);
  corpus->add(doc_arg.convert(PyDocument::extract_bound));
  return py_none();
}

PyRef get(PyObject* self, PyObject* args, PyObject* kwargs) {
  const auto [doc_id_arg] = bind(kGetSignature, args, kwargs);
  const SharedBorrow<PyDocumentCorpus> corpus(self);
  const std::string doc_id = doc_id_arg.convert(to_string);
  // An id that is not in the corpus gives None rather than an error.
  const Document* found = corpus->get(doc_id);
  return found != nullptr ? into_object<PyDocument>(*found) : py_none();
}

PyRef is_empty(PyObject* self) { return py_bool(SharedBorrow<PyDocumentCorpus>(self)->is_empty()); }

PyRef doc_ids(PyObject* self) { return py_list(SharedBorrow<PyDocumentCorpus>(self)->doc_ids(), py_str); }

// This is the length slot, so Python's len(corpus) returns the same count that repr shows.
std::uint64_t length(PyObject* self) { return SharedBorrow<PyDocumentCorpus>(self)->len(); }

PyRef repr(PyObject* self) {
  // For example, a corpus of three documents prints as DocumentCorpus(len=3).
  return py_str("DocumentCorpus(len=" + std::to_string(SharedBorrow<PyDocumentCorpus>(self)->len()) + ")");
}

PyMethodDef kMethods[] = {
    method<add>(kAddSignature, "Add a document to the corpus."),
    method<get>(kGetSignature, "Get a document by ID."),
    method_noargs<is_empty>("is_empty", "is_empty($self)\n--\n\nCheck if corpus is empty."),
    method_noargs<doc_ids>("doc_ids", "doc_ids($self)\n--\n\nGet all document IDs."),
    kEndOfMethods,
};

}  // namespace

const ClassSpec PyDocumentCorpus::spec = {
    .name = "DocumentCorpus",
    .doc = "A corpus of documents.",
    .methods = kMethods,
    .constructor = constructor_slot<construct>(kNewSignature),
    .repr = text_slot<repr>(),
    .length = length_slot<length>(),
};

}  // namespace norvu_python
