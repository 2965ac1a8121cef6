/*
 * Binds the Python class BM25Params to norvu_ir::BM25Params. __new__ binds k1 and b through
 * kNewSignature, falling back to the defaults in kK1Param and kBParam. It converts them with
 * bm25_params_from and stores the resulting pair as the object's payload. The getters and repr
 * only read that payload, each through a shared borrow.
 */
#include "norvu_python/bm25_params.h"

#include "norvu_core/float_text.h"

namespace norvu_python {

namespace {

using norvu_ir::BM25Params;

constexpr Signature<2> kNewSignature{"BM25Params", "__new__", {{kK1Param, kBParam}}};

PyRef construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  const auto [k1_arg, b_arg] = bind(kNewSignature, args, kwargs);
  // bm25_params_from runs before construct_object, so a bad argument raises before any object
  // exists.
  return construct_object<PyBM25Params>(type, bm25_params_from(k1_arg, b_arg));
}

// The stored float is widened to a Python float by py_f64.
PyRef k1(PyObject* self) { return py_f64(SharedBorrow<PyBM25Params>(self)->k1); }
PyRef b(PyObject* self) { return py_f64(SharedBorrow<PyBM25Params>(self)->b); }

PyRef repr(PyObject* self) {
  const SharedBorrow<PyBM25Params> params(self);
  // Each value is printed with format_shortest rather than std::to_string, which would pad a float
  // with six decimals.
  return py_str("BM25Params(k1=" + norvu_core::format_shortest(params->k1) +
                ", b=" + norvu_core::format_shortest(params->b) + ")");
}

PyGetSetDef kGetters[] = {
    getter<k1>("k1", "Term frequency saturation parameter."),
    getter<b>("b", "Length normalization parameter."),
    kEndOfGetters,
};

}  // namespace

const ClassSpec PyBM25Params::spec = {
    .name = "BM25Params",
    .doc = "BM25 hyperparameters.",
    .getters = kGetters,
    .constructor = constructor_slot<construct>(kNewSignature),
    .repr = text_slot<repr>(),
};

BM25Params bm25_params_from(const BoundArg& k1, const BoundArg& b) {
  const float k1_value = k1.convert(to_f32);
  // b is converted after k1, so when both arguments are bad the error reports k1.
  const float b_value = b.convert(to_f32);
  return BM25Params{k1_value, b_value};
}

}  // namespace norvu_python
