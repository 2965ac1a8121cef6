// How failures travel inside the binding layer and how they leave it.
//
// Inside a call, a Python exception that is set in the interpreter travels up the C++ stack as
// `PendingError` (the exception object stays in the interpreter). The entry guard, wrapped around every
// function the interpreter calls, turns the C++ side into the interpreter's error protocol:
//   PendingError          -> the pending exception is raised
//   norvu_core::Fault     -> pyo3_runtime.PanicException carrying the fault's message
//   std::bad_alloc        -> MemoryError
//   any other exception   -> PanicException (it is a broken invariant too)
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "norvu_core/fault.h"
#include "norvu_python/binding/py_ref.h"

namespace norvu_python {

// Thrown when a Python exception is set and the call must end.
struct PendingError {};

// Throws PendingError; sets SystemError "attempted to fetch exception but none was set" if nothing is set.
[[noreturn]] void throw_pending();

// Sets `type` with `message` as the pending exception and throws PendingError.
[[noreturn]] void raise(PyObject* type, std::string_view message);

// Owns a new reference returned by a Python API call; a null result throws the pending exception.
inline PyRef own(PyObject* new_reference) {
  if (new_reference == nullptr) throw_pending();
  return PyRef::steal(new_reference);
}

// For values the module hands back (str, int, list, ...): the interpreter failing to make one is an
// internal fault ("Python API call failed") after the pending exception is printed.
PyRef make_value(PyObject* new_reference);

// For objects of the module's classes made as the result of a call: a failed allocation is the internal
// fault "called `Result::unwrap()` on an `Err` value: <the error's debug form>".
[[noreturn]] void fault_unwrap_pending();

// The internal fault "{context}: <the pending error's debug form>"; the exception is cleared.
[[noreturn]] void fault_with_pending(std::string_view context);

// The pending exception, taken out of the interpreter and normalised; all empty when none was set.
struct FetchedError {
  PyRef type, value, traceback;
};
FetchedError fetch_error();

// Sets `error` as the pending exception again.
void restore_error(FetchedError error);

// The text of str(object) as UTF-8; throws the pending exception when that fails.
std::string str_of(PyObject* object);

// pyo3_runtime.PanicException, made once per process.
PyObject* panic_exception_type();

namespace detail {
void set_panic(const char* message) noexcept;
[[noreturn]] void abort_in_guard() noexcept;
}  // namespace detail

// Runs `body`; returns its result, or `error_marker` with the Python exception set.
template <class Result, class Body>
Result guard_call(Result error_marker, Body&& body) noexcept {
  try {
    return body();
  } catch (const PendingError&) {
  } catch (const norvu_core::Fault& fault) {  // already reported on stderr by norvu_core::fault
    detail::set_panic(fault.what());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    detail::set_panic(error.what());
  } catch (...) {
    detail::set_panic("unknown exception");
  }
  return error_marker;
}

// The entry guard for calls that return an object.
template <class Body>
PyObject* guard(Body&& body) noexcept {
  return guard_call<PyObject*>(nullptr, [&] { return body().release(); });
}

}  // namespace norvu_python
