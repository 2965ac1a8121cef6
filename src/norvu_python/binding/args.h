// A member's parameters, declared once, and the binding of a call's positional tuple and keyword dict
// to them, with each argument converted under its parameter's name.
//
// One `Signature` per member is the single source of its parameter names, their defaults and its text
// signature line ("search($self, query, k=10, ef=None)"), so the three cannot drift apart.
//
// Every parameter can be given by position or by keyword; the leading ones without a default must be
// given. The TypeError texts are part of the module's interface:
//   "{name} takes {n} positional arguments but {k} were given"
//   "{name} takes from {r} to {n} positional arguments but {k} were given"
//   "{name} got multiple values for argument '{p}'"
//   "{name} got an unexpected keyword argument '{p}'"
//   "{name} missing {m} required positional arguments: 'a', 'b', and 'c'"
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "norvu_python/binding/errors.h"

namespace norvu_python {

// The default of a parameter: none (the parameter is required), None (an explicit None then counts as
// left out), or the value a left-out parameter takes. A float default is converted to the parameter's
// 32-bit float; its text is the shortest that reads back as the same double.
struct Required {};
struct NoneDefault {};
inline constexpr NoneDefault kNone{};
using Default = std::variant<Required, NoneDefault, bool, std::uint64_t, double, std::string_view>;

struct Param {
  const char* name;
  Default fallback = Required{};
};

// A member's parameter list. Errors name the member "{owner}.{name}()": "HnswIndex.__new__()".
template <std::size_t N>
struct Signature {
  const char* owner;  // the class name
  const char* name;   // the method name; "__new__" for the constructor
  std::array<Param, N> params;
};

// "(a, b=1, c=None)", or "($self, a, ...)" for a method of an instance: the parameter list of a text
// signature. A text default is shown in double quotes, booleans as True and False.
std::string text_signature(std::span<const Param> params, bool with_self);

// One argument of a call: the object given for the parameter, or null when it was left out.
class BoundArg {
 public:
  BoundArg() = default;
  BoundArg(const Param& param, PyObject* object) : param_(&param), object_(object) {}

  // The argument converted by `to_native` (a TypeError gets the parameter's name), or the parameter's
  // default when it was left out. None given for it is converted like any other value.
  template <class Convert>
  auto convert(Convert&& to_native) const -> decltype(to_native(std::declval<PyObject*>()));

  // For a parameter whose default is None: nothing when it was left out or given None.
  template <class Convert>
  auto convert_optional(Convert&& to_native) const
      -> std::optional<decltype(to_native(std::declval<PyObject*>()))>;

 private:
  const Param* param_ = nullptr;
  PyObject* object_ = nullptr;  // borrowed from the call's tuple or dict
};

template <std::size_t N>
using BoundArgs = std::array<BoundArg, N>;

// Fills `out` (null where a parameter was not given) or raises one of the TypeErrors above.
void bind_arguments(const char* owner, const char* name, std::span<const Param> params, PyObject* args,
                    PyObject* kwargs, std::span<PyObject*> out);

template <std::size_t N>
BoundArgs<N> bind(const Signature<N>& signature, PyObject* args, PyObject* kwargs) {
  std::array<PyObject*, N> objects{};
  bind_arguments(signature.owner, signature.name, signature.params, args, kwargs, objects);
  BoundArgs<N> bound;
  for (std::size_t i = 0; i < N; ++i) bound[i] = BoundArg(signature.params[i], objects[i]);
  return bound;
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

namespace detail {
// A declared default that the member's code does not read as declared: an internal fault.
[[noreturn]] void fault_default(const char* parameter);

// The default of `param` as the converted type T.
template <class T>
T default_value(const Param& param) {
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::uint64_t>) {
    if (const T* value = std::get_if<T>(&param.fallback)) return *value;
  } else if constexpr (std::is_same_v<T, float>) {
    if (const double* value = std::get_if<double>(&param.fallback)) return static_cast<float>(*value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (const auto* value = std::get_if<std::string_view>(&param.fallback)) return std::string(*value);
  }
  fault_default(param.name);
}
}  // namespace detail

template <class Convert>
auto BoundArg::convert(Convert&& to_native) const -> decltype(to_native(std::declval<PyObject*>())) {
  using Value = decltype(to_native(std::declval<PyObject*>()));
  if (object_ == nullptr) return detail::default_value<Value>(*param_);
  return convert_arg(param_->name, object_, to_native);
}

template <class Convert>
auto BoundArg::convert_optional(Convert&& to_native) const
    -> std::optional<decltype(to_native(std::declval<PyObject*>()))> {
  if (!std::holds_alternative<NoneDefault>(param_->fallback)) detail::fault_default(param_->name);
  if (object_ == nullptr || object_ == Py_None) return std::nullopt;
  return convert_arg(param_->name, object_, to_native);
}

}  // namespace norvu_python
