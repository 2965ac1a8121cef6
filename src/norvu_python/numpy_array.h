// Reading numpy float32 arrays into flat native buffers.
//
// The module has no build-time numpy: the first array argument of the process fetches numpy's C API
// table from the `_ARRAY_API` capsule of numpy.core.multiarray (numpy 1.x) or numpy._core.multiarray
// (numpy 2.x). Only what keeps its layout in both is used: the table's array type (slot 2),
// PyArray_DescrFromType (45) and PyArray_EquivTypes (182), and the array fields data, nd, dimensions,
// strides and descr.
//
// Accepted: an instance of numpy.ndarray or a subclass with exactly the wanted number of dimensions
// and an element type numpy declares equivalent to its native float32. Nothing is cast. Anything else
// raises TypeError "'{type}' object cannot be converted to 'PyArray<T, D>'". The values are copied at
// once, in logical order whatever the strides, so Python code running later in the call (another
// argument's conversion) cannot change what was read; the array is not referenced afterwards. There is
// no array borrow registry: an array is only ever read, under the interpreter lock, within one call.
#pragma once

#include <cstdint>
#include <vector>

#include "norvu_python/binding/python.h"

namespace norvu_python {

// A copied two-dimensional array: element (i, j) at values[i * cols + j].
struct FloatRows {
  std::vector<float> values;
  std::uint64_t rows = 0;
  std::uint64_t cols = 0;
};

// A one-dimensional float32 array, element 0 first.
std::vector<float> to_float_vector(PyObject* object);

// A two-dimensional float32 array, row by row.
FloatRows to_float_rows(PyObject* object);

}  // namespace norvu_python
