#include "norvu_python/numpy_array.h"

#include <cstring>
#include <new>

#include "norvu_python/binding/convert.h"

namespace norvu_python {

namespace {

constexpr int kNpyFloat = 11;  // NPY_FLOAT, numpy's type number of float32

// The leading fields of numpy's PyArrayObject_fields, laid out alike in numpy 1.x and 2.x.
struct ArrayFields {
  PyObject ob_base;
  char* data;
  int nd;
  Py_ssize_t* dimensions;  // nd extents
  Py_ssize_t* strides;     // nd strides in bytes, possibly negative or zero
  PyObject* base;
  PyObject* descr;
};

// The three entries of numpy's C API table that the module uses.
struct NumpyApi {
  PyTypeObject* array_type = nullptr;
  PyObject* float32_descr = nullptr;  // one reference kept for the process
  unsigned char (*equiv_types)(PyObject*, PyObject*) = nullptr;
};

// The module that holds the `_ARRAY_API` capsule of the numpy in use.
const char* multiarray_module_name() {
  const PyRef numpy = own(PyImport_ImportModule("numpy"));
  const PyRef version = own(PyObject_GetAttrString(numpy.get(), "__version__"));
  const PyRef lib = own(PyObject_GetAttrString(numpy.get(), "lib"));
  const PyRef parsed = own(PyObject_CallMethod(lib.get(), "NumpyVersion", "O", version.get()));
  const PyRef major = own(PyObject_GetAttrString(parsed.get(), "major"));
  const long number = PyLong_AsLong(major.get());
  if (number == -1 && PyErr_Occurred()) throw_pending();
  return number >= 2 ? "numpy._core.multiarray" : "numpy.core.multiarray";
}

NumpyApi fetch_api() {
  const PyRef multiarray = own(PyImport_ImportModule(multiarray_module_name()));
  const PyRef capsule = own(PyObject_GetAttrString(multiarray.get(), "_ARRAY_API"));
  const char* capsule_name = PyCapsule_GetName(capsule.get());
  if (capsule_name == nullptr && PyErr_Occurred()) throw_pending();
  // The table lives as long as numpy's multiarray module, which is never unloaded.
  auto** table = static_cast<void**>(PyCapsule_GetPointer(capsule.get(), capsule_name));
  if (table == nullptr) throw_pending();
  NumpyApi api;
  api.array_type = static_cast<PyTypeObject*>(table[2]);
  api.equiv_types = reinterpret_cast<unsigned char (*)(PyObject*, PyObject*)>(table[182]);
  const auto descr_from_type = reinterpret_cast<PyObject* (*)(int)>(table[45]);
  api.float32_descr = own(descr_from_type(kNpyFloat)).release();
  return api;
}

// numpy's API, fetched by the first array argument of the process. Not obtaining it is an internal
// fault; a later call tries again.
const NumpyApi& numpy_api() {
  static NumpyApi api;  // filled under the interpreter lock
  if (api.array_type == nullptr) {
    try {
      api = fetch_api();
    } catch (const PendingError&) {
      fault_with_pending("Failed to access NumPy array API capsule");
    }
  }
  return api;
}

// The array's fields once it is known to be a numpy array of `ndim` dimensions holding native float32.
const ArrayFields& checked_array(PyObject* object, int ndim) {
  const NumpyApi& api = numpy_api();
  if (PyObject_TypeCheck(object, api.array_type)) {
    const auto& array = *reinterpret_cast<const ArrayFields*>(object);
    if (array.nd == ndim &&
        (array.descr == api.float32_descr || api.equiv_types(array.descr, api.float32_descr) != 0)) {
      return array;
    }
  }
  raise_cannot_convert(object, "PyArray<T, D>");
}

// Copies rows x cols float32 elements, element (i, j) at data + i * row_stride + j * col_stride, in
// logical order. The elements may be unaligned, so each is copied with memcpy.
std::vector<float> copy_elements(const char* data, std::size_t rows, std::size_t cols, Py_ssize_t row_stride,
                                 Py_ssize_t col_stride) {
  std::vector<float> values;
  if (rows == 0 || cols == 0) return values;
  if (cols > values.max_size() / rows) throw std::bad_alloc();  // a broadcast view can be that large
  values.resize(rows * cols);
  constexpr auto kElement = static_cast<Py_ssize_t>(sizeof(float));
  const bool row_major =
      col_stride == kElement && (rows == 1 || row_stride == kElement * static_cast<Py_ssize_t>(cols));
  if (row_major) {
    std::memcpy(values.data(), data, values.size() * sizeof(float));
    return values;
  }
  float* out = values.data();
  for (std::size_t i = 0; i < rows; ++i) {
    const char* row = data + static_cast<Py_ssize_t>(i) * row_stride;
    for (std::size_t j = 0; j < cols; ++j) {
      std::memcpy(out++, row + static_cast<Py_ssize_t>(j) * col_stride, sizeof(float));
    }
  }
  return values;
}

}  // namespace

std::vector<float> to_float_vector(PyObject* object) {
  const ArrayFields& array = checked_array(object, 1);
  return copy_elements(array.data, 1, static_cast<std::size_t>(array.dimensions[0]), 0, array.strides[0]);
}

FloatRows to_float_rows(PyObject* object) {
  const ArrayFields& array = checked_array(object, 2);
  const auto rows = static_cast<std::size_t>(array.dimensions[0]);
  const auto cols = static_cast<std::size_t>(array.dimensions[1]);
  return {copy_elements(array.data, rows, cols, array.strides[0], array.strides[1]), rows, cols};
}

}  // namespace norvu_python
