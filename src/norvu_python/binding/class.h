// The machinery every Python class of the module is built on.
//
// A binding type names its engine value and describes its class (one .h/.cpp pair per class):
//
//   struct PyDocumentCorpus {
//     using Payload = norvu_ir::DocumentCorpus;  // owned by value by every instance
//     static const ClassSpec spec;               // name, docstrings, member tables, slots
//   };
//
// An instance is the object header, the payload and a borrow flag. A member with parameters declares
// them once, in a Signature, and is a plain function that follows the module's order of work: bind the
// arguments, borrow self, convert the arguments in parameter order, run the engine, return a new object:
//
//   constexpr Signature<2> kGet{"DocumentCorpus", "get", {{{"doc_id"}, {"limit", std::uint64_t{10}}}}};
//   PyRef get(PyObject* self, PyObject* args, PyObject* kwargs) {
//     const auto [doc_id_arg, limit_arg] = bind(kGet, args, kwargs);
//     const SharedBorrow<PyDocumentCorpus> corpus(self);         // ExclusiveBorrow to change it
//     const std::string doc_id = doc_id_arg.convert(to_string);
//     const std::uint64_t limit = limit_arg.convert(to_u64);     // 10 when left out
//     ...
//   }
//
// and is listed in the class's tables, which wrap it in the entry guard; the docstring's signature line
// ("get($self, doc_id, limit=10)") comes from the Signature:
//
//   PyMethodDef kMethods[] = {method<get>(kGet, "Get a document by ID."),
//                             method_noargs<...>, static_method<...>, kEndOfMethods};
//   PyGetSetDef kGetters[] = {getter<...>("name", "Plain docstring."), kEndOfGetters};
//   const ClassSpec PyDocumentCorpus::spec = {.name = ..., .doc = ..., .methods = kMethods,
//       .constructor = constructor_slot<construct>(kNew), .repr = text_slot<repr>(),
//       .length = length_slot<length>()};
//
// Results that are objects of a class come from into_object<Py>(payload), constructors end with
// construct_object<Py>(type, payload). Registering the class is one line in module.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "norvu_python/binding/args.h"
#include "norvu_python/binding/convert.h"

namespace norvu_python {

// A class's constructor slot and its parameters, which give the class its text signature.
struct Constructor {
  newfunc slot = nullptr;  // null: calling the class raises "No constructor defined for {}"
  std::span<const Param> params;
};

// What a class shows to Python. Method and getter tables end with an all-null entry and, like the
// strings, have static storage: the type object points into them for the rest of the process.
struct ClassSpec {
  const char* name;  // bare class name
  const char* doc;
  PyMethodDef* methods = nullptr;
  PyGetSetDef* getters = nullptr;
  Constructor constructor{};
  reprfunc repr = nullptr;
  reprfunc str = nullptr;
  lenfunc length = nullptr;  // the mapping length, so len() and truth tests work
};

// Borrow flag values: 0 free, n shared borrows, all bits one exclusive borrow.
inline constexpr std::uint64_t kExclusivelyBorrowed = ~std::uint64_t{0};

template <class Payload>
struct Instance {
  PyObject ob_base;  // the object header (PyObject_HEAD)
  Payload payload;
  std::uint64_t borrow_flag;
};

template <class Py>
using InstanceOf = Instance<typename Py::Payload>;

// ----- type objects -----

namespace detail {
// Room for "builtins." and a class name; the interpreter keeps pointing into it.
using TypeNameBuffer = std::array<char, 96>;

// Creates the heap type; null with the interpreter's exception set on failure.
PyTypeObject* create_type(const ClassSpec& spec, TypeNameBuffer& full_name, std::size_t basic_size,
                          destructor dealloc);
[[noreturn]] void fault_type_creation(const char* class_name);

template <class Payload>
void dealloc(PyObject* self) {
  // Payload destructors do not throw and raise nothing in Python.
  std::destroy_at(&reinterpret_cast<Instance<Payload>*>(self)->payload);
  PyTypeObject* type = Py_TYPE(self);
  reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
  Py_DECREF(type);  // every instance of a heap type holds a reference to it
}
}  // namespace detail

// The class's type object, made on first use and kept for the process; null with the exception set
// when it cannot be made.
template <class Py>
PyTypeObject* try_type_object() {
  static PyTypeObject* type = nullptr;  // filled under the interpreter lock
  static detail::TypeNameBuffer full_name{};
  if (type == nullptr) {
    type = detail::create_type(Py::spec, full_name, sizeof(InstanceOf<Py>),
                               &detail::dealloc<typename Py::Payload>);
  }
  return type;
}

// As try_type_object, for callers that cannot go on without it: a failure is an internal fault.
template <class Py>
PyTypeObject* type_object() {
  PyTypeObject* type = try_type_object<Py>();
  if (type == nullptr) detail::fault_type_creation(Py::spec.name);
  return type;
}

// ----- new objects -----

namespace detail {
template <class Py>
PyObject* allocate(PyTypeObject* type, typename Py::Payload&& payload) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* object = (alloc != nullptr ? alloc : PyType_GenericAlloc)(type, 0);
  if (object == nullptr) return nullptr;
  auto* instance = reinterpret_cast<InstanceOf<Py>*>(object);
  std::construct_at(&instance->payload, std::move(payload));
  instance->borrow_flag = 0;
  return object;
}
}  // namespace detail

// From a constructor: a new object of `type` (the class called) owning `payload`. A failed allocation
// raises the interpreter's exception and releases the payload.
template <class Py>
PyRef construct_object(PyTypeObject* type, typename Py::Payload payload) {
  return own(detail::allocate<Py>(type, std::move(payload)));
}

// As the result of a call: a new object of the class owning `payload`; a failed allocation is an
// internal fault.
template <class Py>
PyRef into_object(typename Py::Payload payload) {
  PyObject* object = detail::allocate<Py>(type_object<Py>(), std::move(payload));
  if (object == nullptr) fault_unwrap_pending();
  return PyRef::steal(object);
}

// ----- borrows -----

namespace detail {
// Checks that `object` is an instance of the class, else TypeError "'{type}' object cannot be converted
// to '{class}'".
template <class Py>
InstanceOf<Py>* instance_of(PyObject* object) {
  if (!PyObject_TypeCheck(object, type_object<Py>())) raise_cannot_convert(object, Py::spec.name);
  return reinterpret_cast<InstanceOf<Py>*>(object);
}
}  // namespace detail

// A shared borrow of an object's payload for the guard's lifetime, holding a reference to the object.
// Taken on self by readers and on objects of the module's classes passed as arguments.
template <class Py>
class SharedBorrow {
 public:
  explicit SharedBorrow(PyObject* object)
      : owner_(PyRef::borrow(object)), instance_(detail::instance_of<Py>(object)) {
    if (instance_->borrow_flag == kExclusivelyBorrowed) raise(PyExc_RuntimeError, "Already mutably borrowed");
    ++instance_->borrow_flag;
  }
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;
  ~SharedBorrow() { --instance_->borrow_flag; }

  const typename Py::Payload& operator*() const { return instance_->payload; }
  const typename Py::Payload* operator->() const { return &instance_->payload; }

 private:
  PyRef owner_;
  InstanceOf<Py>* instance_;
};

// The exclusive borrow of self taken by the members that change the payload.
template <class Py>
class ExclusiveBorrow {
 public:
  explicit ExclusiveBorrow(PyObject* object)
      : owner_(PyRef::borrow(object)), instance_(detail::instance_of<Py>(object)) {
    if (instance_->borrow_flag != 0) raise(PyExc_RuntimeError, "Already borrowed");
    instance_->borrow_flag = kExclusivelyBorrowed;
  }
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;
  ~ExclusiveBorrow() { instance_->borrow_flag = 0; }

  typename Py::Payload& operator*() const { return instance_->payload; }
  typename Py::Payload* operator->() const { return &instance_->payload; }

 private:
  PyRef owner_;
  InstanceOf<Py>* instance_;
};

// Taking an argument of one of the module's classes: the type check ("... to '{class}'", which
// convert_arg prefixes with the argument's name), then a shared borrow held while the guard lives.
//   const SharedBorrow<PyDocumentCorpus> corpus =
//       convert_arg("corpus", corpus_arg, borrow_arg<PyDocumentCorpus>);
template <class Py>
SharedBorrow<Py> borrow_arg(PyObject* object) {
  return SharedBorrow<Py>(object);
}

// ----- member table entries -----

using MethodFn = PyRef (*)(PyObject* self, PyObject* args, PyObject* kwargs);
using StaticMethodFn = PyRef (*)(PyObject* args, PyObject* kwargs);
using UnaryFn = PyRef (*)(PyObject* self);
using ConstructorFn = PyRef (*)(PyTypeObject* type, PyObject* args, PyObject* kwargs);
using LengthFn = std::uint64_t (*)(PyObject* self);

namespace detail {
template <MethodFn Fn>
PyObject* call_method(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&] { return Fn(self, args, kwargs); });
}
template <StaticMethodFn Fn>
PyObject* call_static(PyObject*, PyObject* args, PyObject* kwargs) {
  return guard([&] { return Fn(args, kwargs); });
}
template <UnaryFn Fn>
PyObject* call_noargs(PyObject* self, PyObject*) {
  return guard([&] { return Fn(self); });
}
template <UnaryFn Fn>
PyObject* call_unary(PyObject* self) {
  return guard([&] { return Fn(self); });
}
template <UnaryFn Fn>
PyObject* call_getter(PyObject* self, void*) {
  return guard([&] { return Fn(self); });
}
template <ConstructorFn Fn>
PyObject* call_constructor(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&] { return Fn(type, args, kwargs); });
}
template <LengthFn Fn>
Py_ssize_t call_length(PyObject* self) {
  return guard_call<Py_ssize_t>(-1, [&]() -> Py_ssize_t {
    const std::uint64_t count = Fn(self);
    if (count > static_cast<std::uint64_t>(PY_SSIZE_T_MAX)) {
      PyErr_SetNone(PyExc_OverflowError);
      throw PendingError{};
    }
    return static_cast<Py_ssize_t>(count);
  });
}

// "name(parameters)\n--\n\nbody": the interpreter shows the part after "--" as __doc__ and the
// parenthesised part as __text_signature__. Composed on first use and kept for the process, since the
// method table points into it; one per member function.
template <auto Fn>
const char* member_doc(const char* name, std::span<const Param> params, bool with_self, const char* body) {
  static const std::string doc = name + text_signature(params, with_self) + "\n--\n\n" + body;
  return doc.c_str();
}

// Method tables store every function under the one C type PyCFunction.
template <class Function>
PyCFunction as_cfunction(Function function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}
}  // namespace detail

// A method taking arguments by position or keyword, named and documented by its signature and `doc`.
template <MethodFn Fn, std::size_t N>
PyMethodDef method(const Signature<N>& signature, const char* doc) {
  return {signature.name, detail::as_cfunction(&detail::call_method<Fn>), METH_VARARGS | METH_KEYWORDS,
          detail::member_doc<Fn>(signature.name, signature.params, true, doc)};
}

// A method without parameters; `doc` as "name($self)\n--\n\ntext". Also used for module functions.
template <UnaryFn Fn>
PyMethodDef method_noargs(const char* name, const char* doc) {
  return {name, detail::as_cfunction(&detail::call_noargs<Fn>), METH_NOARGS, doc};
}

// A static method, callable on the class or an instance; as method(), without $self.
template <StaticMethodFn Fn, std::size_t N>
PyMethodDef static_method(const Signature<N>& signature, const char* doc) {
  return {signature.name, detail::as_cfunction(&detail::call_static<Fn>),
          METH_VARARGS | METH_KEYWORDS | METH_STATIC,
          detail::member_doc<Fn>(signature.name, signature.params, false, doc)};
}

// A read-only attribute; `doc` is plain text.
template <UnaryFn Fn>
PyGetSetDef getter(const char* name, const char* doc) {
  return {name, &detail::call_getter<Fn>, nullptr, doc, nullptr};
}

inline constexpr PyMethodDef kEndOfMethods{nullptr, nullptr, 0, nullptr};
inline constexpr PyGetSetDef kEndOfGetters{nullptr, nullptr, nullptr, nullptr, nullptr};

// Slots of ClassSpec.
template <ConstructorFn Fn, std::size_t N>
constexpr Constructor constructor_slot(const Signature<N>& signature) {
  return {&detail::call_constructor<Fn>, signature.params};
}
template <UnaryFn Fn>
constexpr reprfunc text_slot() {
  return &detail::call_unary<Fn>;
}
template <LengthFn Fn>
constexpr lenfunc length_slot() {
  return &detail::call_length<Fn>;
}

}  // namespace norvu_python
