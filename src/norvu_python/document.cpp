/*
 * Binds the Python class Document to norvu_ir::Document. __new__ converts three required strings
 * and an optional metadata dict, then stores a Document built from them. The getters, full_text,
 * repr and str read that document through a shared borrow. extract_bound returns a Document by
 * value for other bindings, such as DocumentCorpus, which take documents as arguments.
 */
#include "norvu_python/document.h"

#include <optional>
#include <string>

namespace norvu_python {

namespace {

using norvu_ir::Document;
using norvu_ir::Metadata;

// Only metadata has a default, None; id, title and content must be given.
constexpr Signature<4> kNewSignature{
    "Document", "__new__", {{{"id"}, {"title"}, {"content"}, {"metadata", kNone}}}};

// A dict (or subclass), read from its own storage: overridden iteration methods are not called.
Metadata to_metadata(PyObject* object) {
  // Anything that is not a dict, even a mapping, raises through raise_cannot_convert naming
  // "PyDict".
  if (!PyDict_Check(object)) raise_cannot_convert(object, "PyDict");
  Metadata metadata;  // a new map gets its own random hash key
  metadata.reserve(static_cast<std::size_t>(PyDict_Size(object)));
  Py_ssize_t position = 0;
  PyObject *key = nullptr, *value = nullptr;
  while (PyDict_Next(object, &position, &key, &value)) {
    // PyDict_Next hands out borrowed references; these owners keep the key and the value alive
    // while they are converted.
    const PyRef key_ref = PyRef::borrow(key), value_ref = PyRef::borrow(value);
    std::string key_text = to_string(key);
    metadata.insert_or_assign(std::move(key_text), to_string(value));  // a repeated key text: last wins
  }
  return metadata;
}

PyRef construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  const auto [id_arg, title_arg, content_arg, metadata_arg] = bind(kNewSignature, args, kwargs);
  // Arguments are converted in signature order, so the first bad one reported is the earliest in
  // the parameter list.
  std::string id = id_arg.convert(to_string);
  std::string title = title_arg.convert(to_string);
  std::string content = content_arg.convert(to_string);
  // None gives a document with no metadata, which the metadata getter reports back as None rather
  // than as an empty dict.
  std::optional<Metadata> metadata = metadata_arg.convert_optional(to_metadata);
  return construct_object<PyDocument>(
      type, Document(std::move(id), std::move(title), std::move(content), std::move(metadata)));
}

PyRef id(PyObject* self) { return py_str(SharedBorrow<PyDocument>(self)->id()); }
PyRef title(PyObject* self) { return py_str(SharedBorrow<PyDocument>(self)->title()); }
PyRef content(PyObject* self) { return py_str(SharedBorrow<PyDocument>(self)->content()); }

PyRef metadata(PyObject* self) {
  const SharedBorrow<PyDocument> document(self);
  const std::optional<Metadata>& metadata = document->metadata();
  if (!metadata) return py_none();
  // Keys and values both go back through py_str.
  return py_dict(*metadata, py_str, py_str);
}

PyRef full_text(PyObject* self) { return py_str(SharedBorrow<PyDocument>(self)->full_text()); }

// Id and title go in as stored: nothing is escaped.
PyRef repr(PyObject* self) {
  const SharedBorrow<PyDocument> document(self);
  // For example, id "d1" and title "Intro" give Document(id='d1', title='Intro').
  return py_str("Document(id='" + document->id() + "', title='" + document->title() + "')");
}

PyRef str(PyObject* self) {
  const SharedBorrow<PyDocument> document(self);
  // The same document prints as "[d1] Intro".
  return py_str("[" + document->id() + "] " + document->title());
}

PyMethodDef kMethods[] = {
    method_noargs<full_text>("full_text", "full_text($self)\n--\n\nGet full text (title + content)."),
    kEndOfMethods,
};

PyGetSetDef kGetters[] = {
    getter<id>("id", "Document ID."),
    getter<title>("title", "Document title."),
    getter<content>("content", "Document content."),
    getter<metadata>("metadata", "Document metadata."),
    kEndOfGetters,
};

}  // namespace

const ClassSpec PyDocument::spec = {
    .name = "Document",
    .doc = "A document in the search corpus.",
    .methods = kMethods,
    .getters = kGetters,
    .constructor = constructor_slot<construct>(kNewSignature),
    .repr = text_slot<repr>(),
    .str = text_slot<str>(),
};

// The shared borrow lasts only for the copy made into the return value.
norvu_ir::Document PyDocument::extract_bound(PyObject* object) { return *SharedBorrow<PyDocument>(object); }

}  // namespace norvu_python
