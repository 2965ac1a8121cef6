/*
 * Binds a Python call's positional tuple and keyword dict to a declared parameter list, and builds
 * the texts of its TypeErrors. bind_arguments fills slots from positionals first and then from
 * keywords, so a keyword naming an already filled slot is caught as a duplicate. It checks
 * required parameters last. text_signature and the error texts read the same Param names and
 * defaults.
 */
#include "norvu_python/binding/args.h"

#include <charconv>
#include <string>
#include <vector>

#include "norvu_core/fault.h"

namespace norvu_python {

namespace {

// How errors name a member: "HnswIndex.search()".
std::string display_name(const char* owner, const char* name) {
  return std::string(owner) + "." + name + "()";
}

std::string was_or_were(Py_ssize_t count) {
  // "1 was given", "3 were given".
  return std::to_string(count) + (count == 1 ? " was" : " were") + " given";
}

[[noreturn]] void too_many_positional(const std::string& display_name, std::size_t count,
                                      std::size_t required, Py_ssize_t given) {
  std::string message = display_name + " takes ";
  // With 3 parameters, 1 of them required, and 4 given, the text reads "takes from 1 to 3
  // positional arguments but 4 were given".
  if (required != count) message += "from " + std::to_string(required) + " to ";
  message += std::to_string(count) + " positional arguments but " + was_or_were(given);
  raise(PyExc_TypeError, message);
}

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
std::string quoted_list(const std::vector<const char*>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) {
      // The serial comma appears only for three or more names, so two names give 'a' and 'b'.
      if (names.size() > 2) list += ',';
      list += i + 1 == names.size() ? " and " : " ";
    }
    list += '\'';
    list += names[i];
    list += '\'';
  }
  return list;
}

[[noreturn]] void missing_required(const std::string& display_name, const std::vector<const char*>& missing) {
  raise(PyExc_TypeError, display_name + " missing " + std::to_string(missing.size()) +
                             " required positional " + (missing.size() == 1 ? "argument" : "arguments") +
                             ": " + quoted_list(missing));
}

// The position of the parameter a keyword names, or params.size().
std::size_t parameter_index(std::span<const Param> params, PyObject* keyword) {
  // A keyword that is not a string matches no parameter and gets the unexpected-keyword error.
  if (!PyUnicode_Check(keyword)) return params.size();
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (PyUnicode_CompareWithASCIIString(keyword, params[i].name) == 0) return i;
  }
  return params.size();
}

void bind_keywords(const char* owner, const char* name, std::span<const Param> params, PyObject* kwargs,
                   std::span<PyObject*> out) {
  Py_ssize_t position = 0;
  PyObject *keyword = nullptr, *value = nullptr;
  // A dict cannot repeat a key, so a second value can only come from a keyword that names a slot a
  // positional already filled.
  while (PyDict_Next(kwargs, &position, &keyword, &value)) {
    const std::size_t index = parameter_index(params, keyword);
    if (index == params.size()) {
      raise(PyExc_TypeError,
            display_name(owner, name) + " got an unexpected keyword argument '" + str_of(keyword) + "'");
    }
    if (out[index] != nullptr) {
      raise(PyExc_TypeError,
            display_name(owner, name) + " got multiple values for argument '" + params[index].name + "'");
    }
    out[index] = value;
  }
}

// The leading parameters without a default.
std::size_t required_count(std::span<const Param> params) {
  // Counts only the leading run: a parameter without a default that follows one with a default is
  // not counted, so it is never reported missing.
  std::size_t count = 0;
  while (count < params.size() && std::holds_alternative<Required>(params[count].fallback)) ++count;
  return count;
}

std::string default_text(const Default& fallback) {
  struct Text {
    std::string operator()(Required) const { return ""; }
    std::string operator()(NoneDefault) const { return "None"; }
    std::string operator()(bool value) const { return value ? "True" : "False"; }
    std::string operator()(std::uint64_t value) const { return std::to_string(value); }
    std::string operator()(std::string_view value) const { return "\"" + std::string(value) + "\""; }
    std::string operator()(double value) const {
      std::array<char, 32> digits{};
      const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
      std::string text(digits.data(), end);
      // to_chars gives the shortest round-trip text, so 1.0 prints as "1" and gets ".0". Texts
      // like "0.5" or "1e+20" hold other characters and stay as they are.
      if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";  // as Python's repr
      return text;
    }
  };
  return std::visit(Text{}, fallback);
}

}  // namespace

std::string text_signature(std::span<const Param> params, bool with_self) {
  std::string text = with_self ? "($self" : "(";
  for (const Param& param : params) {
    // The text is longer than "(" once anything follows it. So after "$self" every parameter is
    // preceded by ", ", while without it the first is not: "($self, a)" but "(a)".
    if (text.size() > 1) text += ", ";
    text += param.name;
    if (!std::holds_alternative<Required>(param.fallback)) text += "=" + default_text(param.fallback);
  }
  return text + ")";
}

void bind_arguments(const char* owner, const char* name, std::span<const Param> params, PyObject* args,
                    PyObject* kwargs, std::span<PyObject*> out) {
  const std::size_t required = required_count(params);
  const Py_ssize_t given = args == nullptr ? 0 : PyTuple_Size(args);
  // A negative size means args was not a tuple, and a Python error is pending.
  if (given < 0) throw_pending();
  if (static_cast<std::size_t>(given) > params.size())
    too_many_positional(display_name(owner, name), params.size(), required, given);
  for (Py_ssize_t i = 0; i < given; ++i) out[static_cast<std::size_t>(i)] = PyTuple_GetItem(args, i);
  if (kwargs != nullptr) bind_keywords(owner, name, params, kwargs, out);

  // Required slots can only be empty when fewer positionals than required were given. Keywords may
  // still have filled them, so the missing names are collected in declaration order.
  if (static_cast<std::size_t>(given) < required) {
    std::vector<const char*> missing;
    for (std::size_t i = 0; i < required; ++i) {
      if (out[i] == nullptr) missing.push_back(params[i].name);
    }
    if (!missing.empty()) missing_required(display_name(owner, name), missing);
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
  // Calling the TypeError type builds a fresh instance whose only argument is the new text.
  const PyRef reworded = own(PyObject_CallFunctionObjArgs(PyExc_TypeError, text.get(), nullptr));
  PyException_SetCause(reworded.get(), PyException_GetCause(value));  // steals the new reference
  // Setting the instance itself makes it the pending exception, in place of the one fetched above.
  PyErr_SetObject(PyExc_TypeError, reworded.get());
}

namespace detail {

void fault_default(const char* parameter) {
  // Goes through norvu_core::fault because a mismatch between a declared default and the type read
  // is an internal fault, not a caller error.
  norvu_core::fault(std::string("parameter '") + parameter + "' is not read as its declared default");
}

}  // namespace detail
}  // namespace norvu_python
