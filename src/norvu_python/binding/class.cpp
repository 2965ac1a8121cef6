#include "norvu_python/binding/class.h"

#include <cstdio>
#include <vector>

namespace norvu_python {

namespace {

// The constructor of classes that Python cannot construct.
PyObject* refuse_construction(PyTypeObject* type, PyObject*, PyObject*) {
  return guard([&]() -> PyRef {
    PyRef name = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__"));
    std::string text = "<unknown>";
    if (name && PyUnicode_Check(name.get())) {
      text = str_of(name.get());
    } else {
      PyErr_Clear();
    }
    raise(PyExc_TypeError, "No constructor defined for " + text);
  });
}

// "Name(signature)\n--\n\ndoc": the interpreter shows the part after "--" as __doc__ and the
// parenthesised part as __text_signature__.
std::string class_doc(const ClassSpec& spec) {
  if (spec.constructor.slot == nullptr) return spec.doc;
  return spec.name + text_signature(spec.constructor.params, false) + "\n--\n\n" + spec.doc;
}

}  // namespace

namespace detail {

PyTypeObject* create_type(const ClassSpec& spec, TypeNameBuffer& full_name, std::size_t basic_size,
                          destructor dealloc) {
  const std::string doc = class_doc(spec);  // the interpreter keeps a copy
  std::vector<PyType_Slot> slots = {
      {Py_tp_doc, const_cast<char*>(doc.c_str())},
      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
      {Py_tp_new, reinterpret_cast<void*>(spec.constructor.slot != nullptr ? spec.constructor.slot
                                                                           : &refuse_construction)},
  };
  if (spec.methods != nullptr) slots.push_back({Py_tp_methods, spec.methods});
  if (spec.getters != nullptr) slots.push_back({Py_tp_getset, spec.getters});
  if (spec.repr != nullptr) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(spec.repr)});
  if (spec.str != nullptr) slots.push_back({Py_tp_str, reinterpret_cast<void*>(spec.str)});
  if (spec.length != nullptr) slots.push_back({Py_mp_length, reinterpret_cast<void*>(spec.length)});
  slots.push_back({0, nullptr});

  // The class is named bare (__name__, __qualname__, repr); the "builtins." prefix gives it a __module__,
  // without which the interpreter warns at creation and help() and pickle fail on it.
  const int written = std::snprintf(full_name.data(), full_name.size(), "builtins.%s", spec.name);
  if (written < 0 || static_cast<std::size_t>(written) >= full_name.size()) {
    norvu_core::fault(std::string("class name too long: ") + spec.name);
  }

  // Default flags only: no subclassing, no cycle collection, no instance dictionary.
  PyType_Spec type_spec = {full_name.data(), static_cast<int>(basic_size), 0, Py_TPFLAGS_DEFAULT,
                           slots.data()};
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&type_spec));
}

void fault_type_creation(const char* class_name) {
  PyErr_PrintEx(0);
  norvu_core::fault(std::string("failed to create type object for ") + class_name);
}

}  // namespace detail
}  // namespace norvu_python
