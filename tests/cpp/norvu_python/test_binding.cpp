// The entry guard, the reference owner and the conversions that no Python-visible member of the
// module reaches on every path, checked in an embedded interpreter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "norvu_python/binding/class.h"

namespace norvu_python {
namespace {

// One embedded interpreter serves the whole suite. It is started only if none is running, and
// Py_InitializeEx(0) skips installing signal handlers.
class Binding : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!Py_IsInitialized()) Py_InitializeEx(0);
  }
  // A pending exception left by a failed check is cleared, so it cannot leak into the next test.
  void TearDown() override { PyErr_Clear(); }
};

// A Python expression's value.
PyRef eval(const char* expression) {
  // Each expression is evaluated with a fresh, empty globals dictionary.
  const PyRef builtins = own(PyImport_ImportModule("builtins"));
  const PyRef globals = own(PyDict_New());
  return own(PyObject_CallMethod(builtins.get(), "eval", "sO", expression, globals.get()));
}

struct Raised {
  std::string type;  // module-qualified name
  std::string message;
};

// Takes the pending exception.
Raised take_error() {
  const FetchedError error = fetch_error();
  if (!error.type) return {"<none>", ""};
  const PyRef module = own(PyObject_GetAttrString(error.type.get(), "__module__"));
  const std::string module_text = str_of(module.get());
  // The name comes from the value's type and the module from the exception type. Builtin
  // exceptions stay bare, for example "ValueError", while others get their module as a prefix.
  const std::string name = type_qualname(error.value.get());
  return {module_text == "builtins" ? name : module_text + "." + name, str_of(error.value.get())};
}

template <class Body>
Raised error_of(Body&& body) {
  // guard must return null whenever the body fails, and then the exception it set is taken for
  // inspection.
  EXPECT_EQ(guard(body), nullptr);
  return take_error();
}

TEST_F(Binding, FaultBecomesPanicExceptionWhichIsNoException) {
  // A fault escaping the body becomes the panic exception, carrying the fault's text as its
  // message.
  const Raised raised = error_of([]() -> PyRef { norvu_core::fault("m must be at least 2"); });
  EXPECT_EQ(raised.type, "pyo3_runtime.PanicException");
  EXPECT_EQ(raised.message, "m must be at least 2");

  // The panic type is created once and cached. It derives directly from BaseException, so a Python
  // handler for Exception does not catch it.
  PyObject* panic = panic_exception_type();
  EXPECT_EQ(panic, panic_exception_type());  // made once
  EXPECT_TRUE(PyObject_IsSubclass(panic, PyExc_BaseException));
  EXPECT_FALSE(PyObject_IsSubclass(panic, PyExc_Exception));
  const PyRef bases = own(PyObject_GetAttrString(panic, "__bases__"));
  EXPECT_EQ(str_of(bases.get()), "(<class 'BaseException'>,)");
}

TEST_F(Binding, GuardMapsEveryFailure) {
  // std::bad_alloc becomes MemoryError. Any other standard exception becomes the panic exception
  // carrying what().
  EXPECT_EQ(error_of([]() -> PyRef { throw std::bad_alloc(); }).type, "MemoryError");

  const Raised other = error_of([]() -> PyRef { throw std::length_error("vector too long"); });
  EXPECT_EQ(other.type, "pyo3_runtime.PanicException");
  EXPECT_EQ(other.message, "vector too long");

  // An error already set in Python passes through guard unchanged.
  const Raised pending = error_of([]() -> PyRef { raise(PyExc_ValueError, "bad value"); });
  EXPECT_EQ(pending.type, "ValueError");
  EXPECT_EQ(pending.message, "bad value");

  // Throwing for a pending error when none is set yields SystemError with a fixed message.
  const Raised none_set = error_of([]() -> PyRef { throw_pending(); });
  EXPECT_EQ(none_set.type, "SystemError");
  EXPECT_EQ(none_set.message, "attempted to fetch exception but none was set");

  // On success, guard hands back the very object the body returned, with its reference. The test
  // drops that reference itself.
  PyRef value = eval("41 + 1");
  PyObject* expected = value.get();
  EXPECT_EQ(guard([&] { return std::move(value); }), expected);
  Py_DECREF(expected);
}

TEST_F(Binding, FailingToMakeResultsIsAnInternalFault) {
  // A pending MemoryError is set first. fault_unwrap_pending turns it into a panic whose message
  // embeds the error's representation.
  PyErr_NoMemory();
  const Raised unwrap = error_of([]() -> PyRef { fault_unwrap_pending(); });
  EXPECT_EQ(unwrap.type, "pyo3_runtime.PanicException");
  EXPECT_EQ(unwrap.message,
            "called `Result::unwrap()` on an `Err` value: PyErr { type: <class 'MemoryError'>, value: "
            "MemoryError(), traceback: None }");

  PyErr_SetString(PyExc_ValueError, "cannot make it");
  // With a ValueError pending, a null value from make_value still becomes a panic with a fixed
  // message, not the ValueError.
  const Raised api = error_of([] { return make_value(nullptr); });
  EXPECT_EQ(api.type, "pyo3_runtime.PanicException");
  EXPECT_EQ(api.message, "Python API call failed");
}

std::uint64_t huge_length(PyObject*) { return std::uint64_t{1} << 63; }
std::uint64_t small_length(PyObject*) { return 7; }

// call_length narrows an unsigned length to the signed length Python expects. 7 passes through,
// but 2^63 is one above the signed maximum of 2^63 - 1, so the result is -1 with an OverflowError
// and no message.
TEST_F(Binding, LengthAboveSignedRangeIsOverflowErrorWithoutMessage) {
  EXPECT_EQ(detail::call_length<small_length>(nullptr), 7);
  EXPECT_EQ(detail::call_length<huge_length>(nullptr), -1);
  const Raised raised = take_error();
  EXPECT_EQ(raised.type, "OverflowError");
  EXPECT_EQ(raised.message, "");
}

TEST_F(Binding, PyRefReleasesOnMoveAssignmentAndDestruction) {
  PyRef held = eval("[1, 2]");
  PyObject* first = held.get();
  Py_INCREF(first);  // our own witness reference
  // The fresh list is held by held and by the witness, so its count is 2.
  ASSERT_EQ(Py_REFCNT(first), 2);

  PyRef other = eval("[3]");
  // Move assignment drops held's old object, taking the count from 2 to 1, and leaves the source
  // empty.
  held = std::move(other);
  EXPECT_EQ(Py_REFCNT(first), 1);
  EXPECT_FALSE(other);

  PyRef& alias = held;
  held = std::move(alias);  // self-move keeps the reference
  EXPECT_TRUE(held);

  {
    // borrow adds a reference that the PyRef gives back when it is destroyed.
    PyRef borrowed = PyRef::borrow(first);
    EXPECT_EQ(Py_REFCNT(first), 2);
  }
  EXPECT_EQ(Py_REFCNT(first), 1);
  PyRef released = PyRef::borrow(first);
  // release hands the pointer out without dropping it, so the caller must decrement it, and the
  // PyRef is left empty.
  Py_DECREF(released.release());
  EXPECT_FALSE(released);
  EXPECT_EQ(Py_REFCNT(first), 1);
  // Dropping the witness releases the last reference to the list.
  Py_DECREF(first);
}

// The error of converting `expression` with `convert` as the argument `name`.
template <class Convert>
Raised conversion_error(const char* expression, Convert convert, const char* name = "x") {
  try {
    const PyRef object = eval(expression);
    convert_arg(name, object.get(), convert);
  } catch (const PendingError&) {
    return take_error();
  }
  return {"<none>", ""};
}

TEST_F(Binding, UnsignedIntegers) {
  // to_u64 accepts bool, any object with __index__ and the full range up to 2^64 - 1. Negatives
  // and 2^64 give OverflowError, while floats and None give TypeError.
  EXPECT_EQ(to_u64(eval("True").get()), 1u);
  EXPECT_EQ(to_u64(eval("2**64 - 1").get()), UINT64_MAX);
  EXPECT_EQ(to_u64(eval("type('I', (), {'__index__': lambda self: 5})()").get()), 5u);

  const Raised not_integer = conversion_error("2.0", to_u64, "top_k");
  EXPECT_EQ(not_integer.type, "TypeError");
  EXPECT_EQ(not_integer.message, "argument 'top_k': 'float' object cannot be interpreted as an integer");
  EXPECT_EQ(conversion_error("None", to_u64, "k").message,
            "argument 'k': 'NoneType' object cannot be interpreted as an integer");
  EXPECT_EQ(conversion_error("-1", to_u64).type, "OverflowError");
  EXPECT_EQ(conversion_error("2**64", to_u64).type, "OverflowError");
}

TEST_F(Binding, Floats) {
  // Narrowing to float saturates instead of failing: 1e39 becomes infinity, -1e-50 keeps its sign
  // as negative zero and NaN passes through.
  EXPECT_EQ(to_f32(eval("1.2").get()), 1.2f);
  EXPECT_EQ(to_f32(eval("2").get()), 2.0f);
  EXPECT_EQ(to_f32(eval("1e39").get()), INFINITY);
  EXPECT_EQ(to_f32(eval("-1e39").get()), -INFINITY);
  EXPECT_TRUE(std::signbit(to_f32(eval("-1e-50").get())));
  EXPECT_TRUE(std::isnan(to_f32(eval("float('nan')").get())));

  EXPECT_EQ(conversion_error("'1.5'", to_f32, "k1").message, "argument 'k1': must be real number, not str");
  EXPECT_EQ(conversion_error("None", to_f32, "b").message, "argument 'b': must be real number, not NoneType");
  // An integer too large for a double fails with OverflowError before any narrowing.
  EXPECT_EQ(conversion_error("10**400", to_f32).type, "OverflowError");
}

TEST_F(Binding, Booleans) {
  EXPECT_TRUE(to_bool(eval("True").get()));
  EXPECT_FALSE(to_bool(eval("False").get()));
  // Only real booleans are accepted, so the integer 1 is refused.
  EXPECT_EQ(conversion_error("1", to_bool, "use_heuristic").message,
            "argument 'use_heuristic': 'int' object cannot be converted to 'PyBool'");

  // A failed import leaves an empty PyRef and a pending ImportError, which is cleared before the
  // test is skipped.
  PyRef numpy = PyRef::steal(PyImport_ImportModule("numpy"));
  if (!numpy) {
    PyErr_Clear();
    GTEST_SKIP() << "numpy is not importable";
  }
  EXPECT_TRUE(to_bool(eval("__import__('numpy').bool_(True)").get()));
  EXPECT_FALSE(to_bool(eval("__import__('numpy').bool_(False)").get()));
  EXPECT_EQ(conversion_error("__import__('numpy').int64(1)", to_bool).message,
            "argument 'x': 'int64' object cannot be converted to 'PyBool'");
}

// to_vec with to_string is wrapped as one function, so conversion_error can take it as a
// converter.
std::vector<std::string> to_strings(PyObject* object) { return to_vec(object, to_string); }

TEST_F(Binding, ListsOfStrings) {
  // Tuples and lists are both accepted, and an empty string converts to an empty std::string.
  EXPECT_EQ(to_strings(eval("('a', 'b')").get()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(to_strings(eval("['ü', '']").get()), (std::vector<std::string>{"\xc3\xbc", ""}));

  // A str is refused as a sequence of strings, and a set is refused as not a sequence. An
  // element's error is reported under the outer argument's name.
  EXPECT_EQ(conversion_error("'ab'", to_strings, "queries").message,
            "argument 'queries': Can't extract `str` to `Vec`");
  EXPECT_EQ(conversion_error("{'a'}", to_strings, "queries").message,
            "argument 'queries': 'set' object cannot be converted to 'Sequence'");
  EXPECT_EQ(conversion_error("['a', 1]", to_strings, "ids").message,
            "argument 'ids': 'int' object cannot be converted to 'PyString'");
  // A lone surrogate cannot be encoded to UTF-8, so the conversion raises UnicodeEncodeError.
  EXPECT_EQ(conversion_error("['\\ud800']", to_strings).type, "UnicodeEncodeError");
}

TEST_F(Binding, ResultValues) {
  const std::vector<std::pair<std::string, float>> hits = {{"a", 0.5f}, {"b", 0.1f}};
  const PyRef list =
      py_list(hits, [](const auto& hit) { return py_tuple(py_str(hit.first), py_f64(hit.second)); });
  // 0.1f widened to a double prints as 0.10000000149011612, showing that py_f64 keeps the float's
  // exact value, while 0.5 is exact.
  EXPECT_EQ(str_of(list.get()), "[('a', 0.5), ('b', 0.10000000149011612)]");

  const std::vector<std::pair<std::string, std::string>> entries = {{"k", "v"}, {"k2", "v2"}};
  const PyRef dict = py_dict(entries, py_str, py_str);
  // Entries appear in the order given.
  EXPECT_EQ(str_of(dict.get()), "{'k': 'v', 'k2': 'v2'}");
  EXPECT_EQ(str_of(py_tuple().get()), "()");
}

TEST_F(Binding, ArgumentsWithDefaults) {
  const PyRef seven = eval("7");
  const Param k{"k", 10u};
  const Param ef{"ef", kNone};
  // A null object means the argument was not passed, so the default 10 is used.
  EXPECT_EQ(BoundArg(k, nullptr).convert(to_u64), 10u);
  EXPECT_EQ(BoundArg(k, seven.get()).convert(to_u64), 7u);
  // None is an explicit value for a parameter whose default is not kNone, so it fails conversion.
  EXPECT_THROW(BoundArg(k, Py_None).convert(to_u64), PendingError);  // None is a value here
  EXPECT_EQ(take_error().message, "argument 'k': 'NoneType' object cannot be interpreted as an integer");
  // With a kNone default, convert_optional gives nullopt both when the argument is absent and when
  // it is None.
  EXPECT_EQ(BoundArg(ef, nullptr).convert_optional(to_u64), std::nullopt);
  EXPECT_EQ(BoundArg(ef, Py_None).convert_optional(to_u64), std::nullopt);
  EXPECT_EQ(BoundArg(ef, seven.get()).convert_optional(to_u64), 7u);

  // A default read as another type than declared is a fault of the member, not of the caller.
  EXPECT_THROW(BoundArg(k, nullptr).convert(to_string), norvu_core::Fault);
  // convert_optional on a parameter whose default is not kNone is also a fault of the member.
  EXPECT_THROW(BoundArg(k, nullptr).convert_optional(to_u64), norvu_core::Fault);
}

TEST_F(Binding, TextSignatures) {
  // Strings render in double quotes, floats keep a decimal point as in 2.0, bools render as True
  // or False and kNone as None.
  const Param params[] = {{"id"},         {"metric", "cosine"},    {"k", 10u},       {"k1", 1.5},
                          {"scale", 2.0}, {"use_heuristic", true}, {"exact", false}, {"seed", kNone}};
  EXPECT_EQ(text_signature(params, false),
            "(id, metric=\"cosine\", k=10, k1=1.5, scale=2.0, use_heuristic=True, exact=False, seed=None)");
  // The method flag prepends $self.
  EXPECT_EQ(text_signature(std::span(params, 1), true), "($self, id)");
  EXPECT_EQ(text_signature({}, true), "($self)");
  EXPECT_EQ(text_signature({}, false), "()");
}

// A class Python cannot construct, holding a count.
struct PyCounter {
  using Payload = std::uint64_t;
  // The spec describes the Python type. Payload is the value each object holds.
  static const ClassSpec spec;
};

PyRef counter_value(PyObject* self) { return py_u64(*SharedBorrow<PyCounter>(self)); }

PyRef bump(PyObject* self) {
  // The write borrow is held for the increment and given back when the scope ends.
  const ExclusiveBorrow<PyCounter> counter(self);
  ++*counter;
  return py_none();
}

std::uint64_t counter_length(PyObject* self) { return *SharedBorrow<PyCounter>(self); }

// Both tables end with sentinel entries. The "name($self)\n--\n\n" docstring prefix becomes the
// method's __text_signature__, checked below.
PyMethodDef kCounterMethods[] = {method_noargs<bump>("bump", "bump($self)\n--\n\nAdd one."), kEndOfMethods};
PyGetSetDef kCounterGetters[] = {getter<counter_value>("value", "The count."), kEndOfGetters};

// The spec gives no constructor, so calling the type raises TypeError.
const ClassSpec PyCounter::spec = {
    .name = "Counter",
    .doc = "Counts.",
    .methods = kCounterMethods,
    .getters = kCounterGetters,
    .length = length_slot<counter_length>(),
};

// Calls `object.name()` and returns the result.
PyRef call(PyObject* object, const char* name) { return own(PyObject_CallMethod(object, name, nullptr)); }

TEST_F(Binding, ClassFromSpec) {
  // 41 bumped once reads 42, both through the getter and through the length slot.
  const PyRef counter = into_object<PyCounter>(41);
  call(counter.get(), "bump");
  EXPECT_EQ(str_of(own(PyObject_GetAttrString(counter.get(), "value")).get()), "42");
  EXPECT_EQ(PyObject_Length(counter.get()), 42);

  // type_object returns the same type object the instance carries.
  auto* type = reinterpret_cast<PyObject*>(type_object<PyCounter>());
  EXPECT_EQ(type, reinterpret_cast<PyObject*>(Py_TYPE(counter.get())));
  EXPECT_EQ(str_of(own(PyObject_GetAttrString(type, "__doc__")).get()), "Counts.");
  EXPECT_EQ(str_of(own(PyObject_GetAttrString(type, "__name__")).get()), "Counter");
  const PyRef bump_method = own(PyObject_GetAttrString(type, "bump"));
  EXPECT_EQ(str_of(own(PyObject_GetAttrString(bump_method.get(), "__text_signature__")).get()), "($self)");

  EXPECT_EQ(PyObject_CallObject(type, nullptr), nullptr);
  const Raised refused = take_error();
  EXPECT_EQ(refused.type, "TypeError");
  EXPECT_EQ(refused.message, "No constructor defined for Counter");
}

TEST_F(Binding, BorrowFlags) {
  const PyRef counter = into_object<PyCounter>(0);
  PyObject* object = counter.get();
  {
    const SharedBorrow<PyCounter> first(object);
    // Any number of shared borrows may be held together. An exclusive borrow is refused while any
    // shared one exists.
    const SharedBorrow<PyCounter> second(object);                      // shared borrows stack
    EXPECT_EQ(PyObject_CallMethod(object, "bump", nullptr), nullptr);  // the exclusive one is refused...
    EXPECT_EQ(take_error().message, "Already borrowed");
    EXPECT_EQ(PyObject_Length(object), 0);  // ...readers are not
  }
  {
    // While the exclusive borrow is held, the getter and the length slot are refused with "Already
    // mutably borrowed", and the length slot returns -1.
    const ExclusiveBorrow<PyCounter> writer(object);
    EXPECT_EQ(PyObject_GetAttrString(object, "value"), nullptr);
    EXPECT_EQ(take_error().message, "Already mutably borrowed");
    EXPECT_EQ(PyObject_Length(object), -1);
    EXPECT_EQ(take_error().message, "Already mutably borrowed");
    EXPECT_EQ(PyObject_CallMethod(object, "bump", nullptr), nullptr);
    EXPECT_EQ(take_error().message, "Already borrowed");
  }
  // Once both scopes end, bump succeeds, showing that no borrow flag was left set.
  call(object, "bump");  // every borrow was given back
  EXPECT_EQ(PyObject_Length(object), 1);

  // borrow_arg refuses an object of another type, naming both the argument and the expected class.
  const Raised wrong_type = conversion_error("3", borrow_arg<PyCounter>, "counter");
  EXPECT_EQ(wrong_type.type, "TypeError");
  EXPECT_EQ(wrong_type.message, "argument 'counter': 'int' object cannot be converted to 'Counter'");
}

}  // namespace
}  // namespace norvu_python
