#include "norvu_python/binding/args.h"

#include <string>
#include <vector>

namespace norvu_python {

namespace {

std::string was_or_were(Py_ssize_t count) {
  return std::to_string(count) + (count == 1 ? " was" : " were") + " given";
}

[[noreturn]] void too_many_positional(const char* display_name, std::size_t count, std::size_t required,
                                      Py_ssize_t given) {
  std::string message = std::string(display_name) + " takes ";
  if (required != count) message += "from " + std::to_string(required) + " to ";
  message += std::to_string(count) + " positional arguments but " + was_or_were(given);
  raise(PyExc_TypeError, message);
}

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
std::string quoted_list(const std::vector<const char*>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) {
      if (names.size() > 2) list += ',';
      list += i + 1 == names.size() ? " and " : " ";
    }
    list += '\'';
    list += names[i];
    list += '\'';
  }
  return list;
}

[[noreturn]] void missing_required(const char* display_name, const std::vector<const char*>& missing) {
  raise(PyExc_TypeError, std::string(display_name) + " missing " + std::to_string(missing.size()) +
                             " required positional " + (missing.size() == 1 ? "argument" : "arguments") +
                             ": " + quoted_list(missing));
}

// The position of the parameter a keyword names, or names.size().
std::size_t parameter_index(std::span<const char* const> names, PyObject* keyword) {
  if (!PyUnicode_Check(keyword)) return names.size();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (PyUnicode_CompareWithASCIIString(keyword, names[i]) == 0) return i;
  }
  return names.size();
}

void bind_keywords(const char* display_name, std::span<const char* const> names, PyObject* kwargs,
                   std::span<PyObject*> out) {
  Py_ssize_t position = 0;
  PyObject *keyword = nullptr, *value = nullptr;
  while (PyDict_Next(kwargs, &position, &keyword, &value)) {
    const std::size_t index = parameter_index(names, keyword);
    if (index == names.size()) {
      raise(PyExc_TypeError,
            std::string(display_name) + " got an unexpected keyword argument '" + str_of(keyword) + "'");
    }
    if (out[index] != nullptr) {
      raise(PyExc_TypeError,
            std::string(display_name) + " got multiple values for argument '" + names[index] + "'");
    }
    out[index] = value;
  }
}

}  // namespace

void bind_arguments(const char* display_name, std::span<const char* const> names, std::size_t required,
                    PyObject* args, PyObject* kwargs, std::span<PyObject*> out) {
  const Py_ssize_t given = args == nullptr ? 0 : PyTuple_Size(args);
  if (given < 0) throw_pending();
  if (static_cast<std::size_t>(given) > names.size())
    too_many_positional(display_name, names.size(), required, given);
  for (Py_ssize_t i = 0; i < given; ++i) out[static_cast<std::size_t>(i)] = PyTuple_GetItem(args, i);
  if (kwargs != nullptr) bind_keywords(display_name, names, kwargs, out);

  if (static_cast<std::size_t>(given) < required) {
    std::vector<const char*> missing;
    for (std::size_t i = 0; i < required; ++i) {
      if (out[i] == nullptr) missing.push_back(names[i]);
    }
    if (!missing.empty()) missing_required(display_name, missing);
  }
}

void reword_type_error(const char* name) {
  FetchedError error = fetch_error();
  if (error.type.get() != PyExc_TypeError) {  // other kinds, subclasses of TypeError included, pass unchanged
    restore_error(std::move(error));
    return;
  }
  PyObject* value = error.value.get();
  const std::string message = std::string("argument '") + name + "': " + str_of(value);
  const PyRef text =
      own(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  const PyRef reworded = own(PyObject_CallFunctionObjArgs(PyExc_TypeError, text.get(), nullptr));
  PyException_SetCause(reworded.get(), PyException_GetCause(value));  // steals the new reference
  PyErr_SetObject(PyExc_TypeError, reworded.get());
}

}  // namespace norvu_python
