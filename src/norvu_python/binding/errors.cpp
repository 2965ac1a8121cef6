/*
 * Helpers that move Python exceptions through the binding layer. raise and throw_pending set an
 * exception in the interpreter and unwind as PendingError. make_value and fault_with_pending turn
 * a failed API call into an internal fault; the second builds its text from the fetched,
 * normalised exception. set_panic lets the entry guard report faults as the lazily created
 * PanicException.
 */
#include "norvu_python/binding/errors.h"

#include <string>

namespace norvu_python {

namespace {

// The debug form of the pending exception, as the fault text shows it; clears the exception.
std::string pending_error_debug_form() {
  // fetch_error clears the pending exception, so once the text is built nothing is left set. When
  // nothing was set, the text matches the SystemError that throw_pending would raise.
  const FetchedError error = fetch_error();
  if (!error.type) {
    return "PyErr { type: <class 'SystemError'>, value: SystemError('attempted to fetch "
           "exception but none was set'), traceback: None }";
  }
  // A repr that fails clears its own exception, so building the fault text can always finish.
  auto repr = [](PyObject* object) -> std::string {
    if (object == nullptr) return "None";
    try {
      return str_of(own(PyObject_Repr(object)).get());
    } catch (const PendingError&) {
      PyErr_Clear();
      return "<unprintable>";
    }
  };
  const std::string traceback = error.traceback ? "Some(" + repr(error.traceback.get()) + ")" : "None";
  return "PyErr { type: " + repr(error.type.get()) + ", value: " + repr(error.value.get()) +
         ", traceback: " + traceback + " }";
}

constexpr const char kPanicDoc[] =
    "\nThe exception raised when code called from Python faults.\n\n"
    "Like SystemExit, this exception is derived from BaseException so that\n"
    "it will typically propagate all the way through the stack and cause the\n"
    "Python interpreter to exit.\n";

}  // namespace

void throw_pending() {
  // Throwing with nothing set would let the guard return null with no exception set, so a
  // SystemError is set first.
  if (PyErr_Occurred() == nullptr) {
    PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
  }
  throw PendingError{};
}

void raise(PyObject* type, std::string_view message) {
  // With "replace", invalid UTF-8 in the message becomes replacement characters instead of
  // failing.
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (text == nullptr) throw_pending();
  PyErr_SetObject(type, text);
  // PyErr_SetObject keeps its own reference, so ours is released.
  Py_DECREF(text);
  throw PendingError{};
}

PyRef make_value(PyObject* new_reference) {
  if (new_reference == nullptr) {
    // The fault message does not carry the exception, so it is printed first.
    PyErr_PrintEx(0);
    norvu_core::fault("Python API call failed");
  }
  return PyRef::steal(new_reference);
}

void fault_with_pending(std::string_view context) {
  norvu_core::fault(std::string(context) + ": " + pending_error_debug_form());
}

void fault_unwrap_pending() { fault_with_pending("called `Result::unwrap()` on an `Err` value"); }

FetchedError fetch_error() {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type != nullptr) PyErr_NormalizeException(&type, &value, &traceback);
  return {PyRef::steal(type), PyRef::steal(value), PyRef::steal(traceback)};
}

void restore_error(FetchedError error) {
  PyErr_Restore(error.type.release(), error.value.release(), error.traceback.release());  // steals
}

std::string str_of(PyObject* object) {
  const PyRef text = own(PyObject_Str(object));
  // "surrogatepass" lets lone surrogates encode, unlike to_string, so repr text of any str can be
  // read.
  const PyRef bytes = own(PyUnicode_AsEncodedString(text.get(), "utf-8", "surrogatepass"));
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) != 0) throw_pending();
  return std::string(data, static_cast<std::size_t>(size));
}

PyObject* panic_exception_type() {
  static PyObject* type = nullptr;  // made once under the interpreter lock, kept for the process
  if (type == nullptr) {
    type = PyErr_NewExceptionWithDoc("pyo3_runtime.PanicException", kPanicDoc, PyExc_BaseException, nullptr);
    if (type == nullptr) throw_pending();
  }
  return type;
}

namespace detail {

void set_panic(const char* message) noexcept {
  try {
    raise(panic_exception_type(), message);
  } catch (const PendingError&) {
    // Raised as intended (or the exception type could not be made, which leaves that error set).
  } catch (...) {
    // Any other exception cannot leave this noexcept function, which runs inside the guard's
    // handlers, so the process aborts.
    abort_in_guard();
  }
}

void abort_in_guard() noexcept {
  std::fputs("uncaught panic at ffi boundary\n", stderr);
  std::abort();
}

}  // namespace detail
}  // namespace norvu_python
