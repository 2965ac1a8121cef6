// Binding a call's positional tuple and keyword dict to a member's parameters, and converting each
// argument with the argument's name added to a conversion's TypeError.
//
// Every parameter can be given by position or by keyword; the first `required` ones must be given.
// The TypeError texts are part of the module's interface:
//   "{name} takes {n} positional arguments but {k} were given"
//   "{name} takes from {r} to {n} positional arguments but {k} were given"
//   "{name} got multiple values for argument '{p}'"
//   "{name} got an unexpected keyword argument '{p}'"
//   "{name} missing {m} required positional arguments: 'a', 'b', and 'c'"
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "norvu_python/binding/errors.h"

namespace norvu_python {

// A member's parameter list. `display_name` is how errors name the member: "Document.__new__()".
template <std::size_t N>
struct Signature {
  const char* display_name;
  std::array<const char*, N> names;
  std::size_t required;
};

// The arguments of one call, borrowed from the call's tuple and dict; null where a parameter was not
// given (it then takes its default).
template <std::size_t N>
using BoundArgs = std::array<PyObject*, N>;

void bind_arguments(const char* display_name, std::span<const char* const> names, std::size_t required,
                    PyObject* args, PyObject* kwargs, std::span<PyObject*> out);

template <std::size_t N>
BoundArgs<N> bind(const Signature<N>& signature, PyObject* args, PyObject* kwargs) {
  BoundArgs<N> out{};
  bind_arguments(signature.display_name, signature.names, signature.required, args, kwargs, out);
  return out;
}

// Replaces a pending exception whose type is exactly TypeError by TypeError "argument '{name}': {message}",
// keeping its cause; any other exception stays as it is.
void reword_type_error(const char* name);

// Converts one argument: `convert(object)`, with a TypeError reworded for the parameter `name`.
template <class Convert>
auto convert_arg(const char* name, PyObject* object, Convert&& convert) -> decltype(convert(object)) {
  try {
    return convert(object);
  } catch (const PendingError&) {
    reword_type_error(name);
    throw;
  }
}

// True when a parameter whose default is None was left out or given None.
inline bool absent_or_none(PyObject* object) { return object == nullptr || object == Py_None; }

// A parameter with a default: `fallback` when left out; when given (None included) it is converted.
template <class Convert, class Value>
auto convert_arg_or(const char* name, PyObject* object, Convert&& convert, Value fallback)
    -> decltype(convert(object)) {
  if (object == nullptr) return fallback;
  return convert_arg(name, object, convert);
}

// A parameter whose default is None: nullopt when left out or given None, else converted.
template <class Convert>
auto convert_optional_arg(const char* name, PyObject* object, Convert&& convert)
    -> std::optional<decltype(convert(object))> {
  if (absent_or_none(object)) return std::nullopt;
  return convert_arg(name, object, convert);
}

}  // namespace norvu_python
