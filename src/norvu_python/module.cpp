// The module's entry point: creates `_norvu_search` once per process and registers, in this order,
// __version__, the classes and the two functions; __all__ lists them in the same order.
#include <string>

#include "norvu_ir/document.h"
#include "norvu_python/binding/class.h"
#include "norvu_python/bm25_params.h"
#include "norvu_python/document.h"
#include "norvu_python/document_corpus.h"
#include "norvu_python/hnsw_index.h"
#include "norvu_python/norvu_search.h"
#include "norvu_python/norvu_search_parallel.h"
#include "norvu_python/search_result.h"

namespace norvu_python {

namespace {

constexpr char kVersion[] = NORVU_VERSION;  // the project version, set by the build

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "_norvu_search",
    "Norvu Search - High-performance BM25 search using category theory",
    0,        // no per-module state
    nullptr,  // functions are added by the module body
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The module after its first successful initialisation; one reference kept for the process.
PyObject* initialised_module = nullptr;

struct ClassEntry {
  const ClassSpec& spec;
  PyTypeObject* (*type_object)();
};

template <class Py>
ClassEntry class_entry() {
  return {Py::spec, &try_type_object<Py>};
}

// Registration order is part of the interface: it is the order of __all__.
const ClassEntry kClasses[] = {
    class_entry<PyDocument>(),     class_entry<PyDocumentCorpus>(), class_entry<PyBM25Params>(),
    class_entry<PySearchResult>(), class_entry<PyNorvuSearch>(),    class_entry<PyNorvuSearchParallel>(),
    class_entry<PyHnswIndex>(),
};

PyRef create_sample_corpus(PyObject*) {
  return into_object<PyDocumentCorpus>(norvu_ir::create_sample_corpus());
}

PyRef version(PyObject*) { return py_str(kVersion); }

PyMethodDef kFunctions[] = {
    method_noargs<create_sample_corpus>("create_sample_corpus",
                                        "create_sample_corpus()\n--\n\nCreate a sample corpus for testing."),
    method_noargs<version>("version", "version()\n--\n\nGet the version of the library."),
};

// The module's __all__, created empty on first use.
PyRef all_list(PyObject* module) {
  PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_pending();
    PyErr_Clear();
    all = own(PyList_New(0));
    if (PyObject_SetAttrString(module, "__all__", all.get()) != 0) throw_pending();
  }
  if (!PyList_Check(all.get())) raise_cannot_convert(all.get(), "PyList");
  return all;
}

// Appends `name` to __all__, then sets the attribute.
void add_name(PyObject* module, PyObject* name, PyObject* value) {
  const PyRef all = all_list(module);
  if (PyList_Append(all.get(), name) != 0) {
    PyErr_PrintEx(0);
    norvu_core::fault("could not append __name__ to __all__");
  }
  if (PyObject_SetAttr(module, name, value) != 0) throw_pending();
}

void add_class(PyObject* module, const ClassEntry& entry) {
  PyTypeObject* type = entry.type_object();
  if (type == nullptr) {
    FetchedError cause = fetch_error();
    const std::string message = std::string("An error occurred while initializing class ") + entry.spec.name;
    const PyRef error = own(PyObject_CallFunction(PyExc_RuntimeError, "s", message.c_str()));
    PyException_SetCause(error.get(), cause.value.release());  // steals
    PyErr_SetObject(PyExc_RuntimeError, error.get());
    throw PendingError{};
  }
  const PyRef name = own(PyUnicode_FromString(entry.spec.name));
  add_name(module, name.get(), reinterpret_cast<PyObject*>(type));
}

void add_function(PyObject* module, PyMethodDef& definition) {
  const PyRef module_name = own(PyModule_GetNameObject(module));
  const PyRef function = own(PyCFunction_NewEx(&definition, module, module_name.get()));
  const PyRef name = own(PyObject_GetAttrString(function.get(), "__name__"));
  if (!PyUnicode_Check(name.get())) raise_cannot_convert(name.get(), "PyString");
  add_name(module, name.get(), function.get());
}

void fill_module(PyObject* module) {
  const PyRef version_name = own(PyUnicode_FromString("__version__"));
  add_name(module, version_name.get(), py_str(kVersion).get());
  for (const ClassEntry& entry : kClasses) add_class(module, entry);
  for (PyMethodDef& function : kFunctions) add_function(module, function);
}

PyRef initialise() {
  if (initialised_module != nullptr) {
    raise(PyExc_ImportError,
          "PyO3 modules compiled for CPython 3.8 or older may only be initialized once per interpreter "
          "process");
  }
  PyRef module = own(PyModule_Create(&module_definition));
  fill_module(module.get());  // on failure the partly filled module is released
  if (initialised_module == nullptr) initialised_module = PyRef::borrow(module.get()).release();
  return PyRef::borrow(initialised_module);
}

}  // namespace
}  // namespace norvu_python

PyMODINIT_FUNC PyInit__norvu_search() {
  return norvu_python::guard([] { return norvu_python::initialise(); });
}
