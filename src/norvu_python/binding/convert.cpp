#include "norvu_python/binding/convert.h"

namespace norvu_python {

namespace {

// Reading a sequence's length only sizes the first allocation; the list grows past it as needed.
constexpr std::size_t kMaxCapacityHint = std::size_t{1} << 20;

// The text of a type attribute that should be a str, or nullopt-like empty PyRef when it is not.
PyRef type_attribute(PyObject* object, const char* attribute) {
  // Looked up by the interned name: the interpreter's type attribute cache keeps a reference to the name
  // it was asked for, and a fresh str per call would stay behind in it.
  const PyRef name = PyRef::steal(PyUnicode_InternFromString(attribute));
  if (!name) {
    PyErr_Clear();
    return {};
  }
  PyRef value = PyRef::steal(PyObject_GetAttr(reinterpret_cast<PyObject*>(Py_TYPE(object)), name.get()));
  if (!value || !PyUnicode_Check(value.get())) {
    PyErr_Clear();
    return {};
  }
  return value;
}

bool is_numpy_bool(PyObject* object) {
  const PyRef module = type_attribute(object, "__module__");
  const PyRef name = type_attribute(object, "__name__");
  return module && name && PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0 &&
         (PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
          PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0);
}

}  // namespace

std::string type_qualname(PyObject* object) {
  const PyRef name = type_attribute(object, "__qualname__");
  if (!name) return "<failed to extract type name>";
  try {
    return str_of(name.get());
  } catch (const PendingError&) {
    PyErr_Clear();
    return "<failed to extract type name>";
  }
}

void raise_cannot_convert(PyObject* object, std::string_view target) {
  std::string message = "'";
  message += type_qualname(object);
  message += "' object cannot be converted to '";
  message += target;
  message += '\'';
  raise(PyExc_TypeError, message);
}

std::string to_string(PyObject* object) {
  if (!PyUnicode_Check(object)) raise_cannot_convert(object, "PyString");
  const PyRef bytes = own(PyUnicode_AsUTF8String(object));
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) != 0) throw_pending();
  return std::string(data, static_cast<std::size_t>(size));
}

std::uint64_t to_u64(PyObject* object) {
  const PyRef index = own(PyNumber_Index(object));
  const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw_pending();
  return value;
}

float to_f32(PyObject* object) {
  const double value = PyFloat_AsDouble(object);
  if (value == -1.0 && PyErr_Occurred()) throw_pending();
  return static_cast<float>(value);  // IEEE rounding to nearest; out of range gives an infinity
}

bool to_bool(PyObject* object) {
  if (PyBool_Check(object)) return object == Py_True;
  if (!is_numpy_bool(object)) raise_cannot_convert(object, "PyBool");
  const int truth = PyObject_IsTrue(object);
  if (truth < 0) throw_pending();
  return truth == 1;
}

namespace detail {

PyRef sequence_iterator(PyObject* object, std::size_t& capacity) {
  if (PyUnicode_Check(object)) raise(PyExc_TypeError, "Can't extract `str` to `Vec`");
  if (!PySequence_Check(object)) raise_cannot_convert(object, "Sequence");
  const Py_ssize_t length = PySequence_Size(object);
  if (length < 0) PyErr_Clear();  // only a hint
  capacity = length < 0 ? 0 : std::min(static_cast<std::size_t>(length), kMaxCapacityHint);
  return own(PyObject_GetIter(object));
}

PyRef next_item(PyObject* iterator) {
  PyRef item = PyRef::steal(PyIter_Next(iterator));
  if (!item && PyErr_Occurred()) throw PendingError{};
  return item;
}

void set_item(PyObject* dict, PyRef key, PyRef value) {
  if (PyDict_SetItem(dict, key.get(), value.get()) != 0) make_value(nullptr);
}

}  // namespace detail

PyRef py_str(std::string_view text) {
  return make_value(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

PyRef py_u64(std::uint64_t value) { return make_value(PyLong_FromUnsignedLongLong(value)); }

PyRef py_f64(double value) { return make_value(PyFloat_FromDouble(value)); }

PyRef py_bool(bool value) { return PyRef::borrow(value ? Py_True : Py_False); }

PyRef py_none() { return PyRef::borrow(Py_None); }

}  // namespace norvu_python
