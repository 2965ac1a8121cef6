// Conversions between Python objects and native values, shared by every class.
//
// Python -> native (each throws PendingError with the interpreter's exception set; a TypeError gets the
// argument's name when the conversion runs through convert_arg):
//   to_string   str or subclass -> UTF-8 text   else "'{type}' object cannot be converted to 'PyString'";
//               a str without a UTF-8 form (lone surrogate) raises UnicodeEncodeError
//   to_u64      int, or anything with __index__  negative / too large: OverflowError
//   to_f32      anything float() accepts, rounded to the nearest 32-bit float
//   to_bool     True / False, or numpy's bool scalar  else "... to 'PyBool'"
//   to_vec      a sequence other than str, item by item  str: "Can't extract `str` to `Vec`";
//               not a sequence: "... to 'Sequence'"
// Native -> Python (py_*): a new object; the interpreter failing to make it is an internal fault.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "norvu_python/binding/errors.h"

namespace norvu_python {

// The `__qualname__` of the object's type, or "<failed to extract type name>".
std::string type_qualname(PyObject* object);

// Raises TypeError "'{type}' object cannot be converted to '{target}'".
[[noreturn]] void raise_cannot_convert(PyObject* object, std::string_view target);

std::string to_string(PyObject* object);
std::uint64_t to_u64(PyObject* object);
float to_f32(PyObject* object);
bool to_bool(PyObject* object);

namespace detail {
// Checks that `object` can be read as a list and returns its iterator; `capacity` gets the reported
// length, capped so that a wrong report cannot exhaust memory (0 when it cannot be read).
PyRef sequence_iterator(PyObject* object, std::size_t& capacity);
// The next item, or an empty PyRef at the end; throws an iteration error.
PyRef next_item(PyObject* iterator);
}  // namespace detail

// Converts every item of a sequence with `convert_item`, in iteration order; the first failure ends it.
template <class Convert>
auto to_vec(PyObject* object, Convert&& convert_item) {
  std::size_t capacity = 0;
  const PyRef iterator = detail::sequence_iterator(object, capacity);
  std::vector<decltype(convert_item(object))> items;
  items.reserve(capacity);
  while (PyRef item = detail::next_item(iterator.get())) items.push_back(convert_item(item.get()));
  return items;
}

PyRef py_str(std::string_view text);
PyRef py_u64(std::uint64_t value);
PyRef py_f64(double value);
PyRef py_bool(bool value);
PyRef py_none();

// A new list holding `to_py(item)` for every item of `items`, in order.
template <class Items, class ToPy>
PyRef py_list(Items&& items, ToPy&& to_py) {
  PyRef list = make_value(PyList_New(static_cast<Py_ssize_t>(std::size(items))));
  Py_ssize_t index = 0;
  for (auto&& item : items) {
    PyList_SetItem(list.get(), index++, to_py(std::forward<decltype(item)>(item)).release());  // steals
  }
  return list;
}

namespace detail {
void set_item(PyObject* dict, PyRef key, PyRef value);
}  // namespace detail

// A new tuple of the given items, in order.
template <class... Items>
PyRef py_tuple(Items&&... items) {
  PyRef tuple = make_value(PyTuple_New(sizeof...(Items)));
  Py_ssize_t index = 0;
  (PyTuple_SetItem(tuple.get(), index++, PyRef(std::forward<Items>(items)).release()), ...);  // steals
  return tuple;
}

// A new dict holding `key_to_py(key): value_to_py(value)` for every entry of `map`, in its order.
template <class Map, class KeyToPy, class ValueToPy>
PyRef py_dict(const Map& map, KeyToPy&& key_to_py, ValueToPy&& value_to_py) {
  PyRef dict = make_value(PyDict_New());
  for (const auto& [key, value] : map) detail::set_item(dict.get(), key_to_py(key), value_to_py(value));
  return dict;
}

}  // namespace norvu_python
