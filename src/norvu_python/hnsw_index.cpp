/*
 * Binds the Python class HnswIndex to norvu_hnsw::HnswIndex. The constructor converts eight
 * arguments and builds the index. add and add_batch take an exclusive borrow, while the searches,
 * properties and save take shared ones. Vectors come from numpy arrays through to_float_vector and
 * to_float_rows. Engine calls return std::expected, and value_or_raise and succeed_or_raise turn a
 * failure into a Python exception. save and load also pass a callback that lets a Python signal
 * handler stop the wait.
 */
#include "norvu_python/hnsw_index.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "norvu_python/numpy_array.h"

namespace norvu_python {

namespace {

using norvu_hnsw::HnswError;
using norvu_hnsw::HnswIndex;
using norvu_hnsw::HnswResult;
using norvu_hnsw::Metric;

// Only dimension is required. The other arguments default to metric "cosine", m 16,
// ef_construction 200, max_elements 1000000, ef_search 50, use_heuristic True and seed None.
constexpr Signature<8> kNewSignature{"HnswIndex",
                                     "__new__",
                                     {{{"dimension"},
                                       {"metric", "cosine"},
                                       {"m", 16u},
                                       {"ef_construction", 200u},
                                       {"max_elements", 1000000u},
                                       {"ef_search", 50u},
                                       {"use_heuristic", true},
                                       {"seed", kNone}}}};
constexpr Signature<2> kAddSignature{"HnswIndex", "add", {{{"id"}, {"vector"}}}};
constexpr Signature<2> kAddBatchSignature{"HnswIndex", "add_batch", {{{"ids"}, {"vectors"}}}};
// When ef is omitted or None, search uses the index's own ef_search.
constexpr Signature<3> kSearchSignature{"HnswIndex", "search", {{{"query"}, {"k", 10u}, {"ef", kNone}}}};
constexpr Signature<2> kSearchBatchSignature{"HnswIndex", "search_batch", {{{"queries"}, {"k", 10u}}}};
constexpr Signature<1> kSaveSignature{"HnswIndex", "save", {{{"path"}}}};
constexpr Signature<1> kLoadSignature{"HnswIndex", "load", {{{"path"}}}};
constexpr Signature<1> kContainsSignature{"HnswIndex", "contains", {{{"id"}}}};

// RuntimeError carrying the error's message, unless a Python exception is pending: a signal handler that
// raised while the engine waited (save, load) stopped the call, and its exception is the one to see.
[[noreturn]] void raise_hnsw_error(const HnswError& error) {
  // throw_pending propagates the exception already set, so the handler's exception replaces the
  // engine's message.
  if (PyErr_Occurred() != nullptr) throw_pending();
  raise(PyExc_RuntimeError, error.message());
}

template <class T>
T value_or_raise(std::expected<T, HnswError> outcome) {
  // On success the value is moved out of the expected rather than copied.
  if (!outcome) raise_hnsw_error(outcome.error());
  return std::move(*outcome);
}

void succeed_or_raise(const std::expected<void, HnswError>& outcome) {
  if (!outcome) raise_hnsw_error(outcome.error());
}

// ----- construction -----

Metric to_metric(const std::string& name) {
  // metric_from_str gives no value for unknown names. For example, "dot" raises ValueError
  // "unknown metric 'dot'; valid values are 'cosine', 'l2', 'inner_product'".
  const std::optional<Metric> metric = norvu_hnsw::metric_from_str(name);
  if (!metric) {
    raise(PyExc_ValueError,
          "unknown metric '" + name + "'; valid values are 'cosine', 'l2', 'inner_product'");
  }
  return *metric;
}

// Every argument is converted before the metric name is parsed; the engine faults on m < 2 and on
// dimension 0 (tested in that order).
PyRef construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  const auto [dimension_arg, metric_arg, m_arg, ef_construction_arg, max_elements_arg, ef_search_arg,
              use_heuristic_arg, seed_arg] = bind(kNewSignature, args, kwargs);
  // Conversions follow the signature order. For example, with metric "xyz" and m "a", the
  // TypeError for m is raised before the metric name is ever parsed.
  const std::uint64_t dimension = dimension_arg.convert(to_u64);
  const std::string metric_name = metric_arg.convert(to_string);
  const std::uint64_t m = m_arg.convert(to_u64);
  const std::uint64_t ef_construction = ef_construction_arg.convert(to_u64);
  const std::uint64_t max_elements = max_elements_arg.convert(to_u64);
  const std::uint64_t ef_search = ef_search_arg.convert(to_u64);
  const bool use_heuristic = use_heuristic_arg.convert(to_bool);
  // With seed None the engine receives no seed.
  const std::optional<std::uint64_t> seed = seed_arg.convert_optional(to_u64);
  const Metric metric = to_metric(metric_name);
  return construct_object<PyHnswIndex>(
      type, HnswIndex(dimension, metric, m, ef_construction, max_elements, ef_search, use_heuristic, seed));
}

// ----- insertion and queries -----

PyRef add(PyObject* self, PyObject* args, PyObject* kwargs) {
  const auto [id_arg, vector_arg] = bind(kAddSignature, args, kwargs);
  // The exclusive borrow is taken first, so a conversion failure raises while the index is still
  // unchanged.
  const ExclusiveBorrow<PyHnswIndex> index(self);
  const std::string id = id_arg.convert(to_string);
  const std::vector<float> vector = vector_arg.convert(to_float_vector);
  // Any engine error becomes a RuntimeError carrying the engine's message.
  succeed_or_raise(index->add(id, vector));
  return py_none();
}

// Each element of the ids sequence goes through to_string.
std::vector<std::string> to_ids(PyObject* object) { return to_vec(object, to_string); }

// ValueError "{what} have {cols} columns but index expects dimension {dim}" unless the widths agree.
void check_columns(const char* what, std::uint64_t cols, const HnswIndex& index) {
  // The expected width is the graph's dimension, the same value the dimension property reports.
  const std::uint64_t dim = index.graph().dim();
  if (cols != dim) {
    raise(PyExc_ValueError, std::string(what) + " have " + std::to_string(cols) +
                                " columns but index expects dimension " + std::to_string(dim));
  }
}

// The batch's shape is checked here, rows first, so that the engine only sees well-formed batches. Its
// parallel phases read the converted ids and rows, never a Python object.
PyRef add_batch(PyObject* self, PyObject* args, PyObject* kwargs) {
  const auto [ids_arg, vectors_arg] = bind(kAddBatchSignature, args, kwargs);
  const ExclusiveBorrow<PyHnswIndex> index(self);
  const std::vector<std::string> ids = ids_arg.convert(to_ids);
  const FloatRows vectors = vectors_arg.convert(to_float_rows);
  // For example, three ids with a four-row array raise "ids length (3) must equal vectors rows
  // (4)".
  if (vectors.rows != ids.size()) {
    raise(PyExc_ValueError, "ids length (" + std::to_string(ids.size()) + ") must equal vectors rows (" +
                                std::to_string(vectors.rows) + ")");
  }
  // For example, a 128-dimensional index given 64 columns raises "vectors have 64 columns but
  // index expects dimension 128".
  check_columns("vectors", vectors.cols, *index);
  succeed_or_raise(index->add_batch(ids, vectors.values));
  return py_none();
}

// A hit as the tuple (id, distance), the distance widened exactly.
PyRef hit_pair(const HnswResult& hit) { return py_tuple(py_str(hit.id), py_f64(hit.distance)); }

// The list keeps the engine's order of hits.
PyRef hit_list(const std::vector<HnswResult>& hits) { return py_list(hits, hit_pair); }

PyRef search(PyObject* self, PyObject* args, PyObject* kwargs) {
  const auto [query_arg, k_arg, ef_arg] = bind(kSearchSignature, args, kwargs);
  const SharedBorrow<PyHnswIndex> index(self);
  const std::vector<float> query = query_arg.convert(to_float_vector);
  const std::uint64_t k = k_arg.convert(to_u64);
  const std::optional<std::uint64_t> ef = ef_arg.convert_optional(to_u64);
  // For example, ef=None on an index with ef_search 50 searches with 50, while ef=200 uses 200 for
  // this call only. The query length is not checked here, so any mismatch comes back from
  // search_ef as a RuntimeError.
  return hit_list(value_or_raise(index->search_ef(query, k, ef.value_or(index->ef_search()))));
}

// Every row is searched with the index's own ef_search on the worker pool; any number of rows, none
// included, is accepted.
PyRef search_batch(PyObject* self, PyObject* args, PyObject* kwargs) {
  const auto [queries_arg, k_arg] = bind(kSearchBatchSignature, args, kwargs);
  const SharedBorrow<PyHnswIndex> index(self);
  const FloatRows queries = queries_arg.convert(to_float_rows);
  const std::uint64_t k = k_arg.convert(to_u64);
  // Unlike search, a batch of the wrong width is rejected here with ValueError before the engine
  // runs.
  check_columns("queries", queries.cols, *index);
  // The outer list has one entry per query row, and hit_list builds each inner list.
  return py_list(value_or_raise(index->search_batch(queries.values, k)), hit_list);
}

// ----- properties -----

std::uint64_t length(PyObject* self) { return SharedBorrow<PyHnswIndex>(self)->len(); }

// The len property reuses the length slot, so idx.len and len(idx) always agree.
PyRef len(PyObject* self) { return py_u64(length(self)); }

PyRef is_empty(PyObject* self) { return py_bool(SharedBorrow<PyHnswIndex>(self)->is_empty()); }

PyRef dimension(PyObject* self) { return py_u64(SharedBorrow<PyHnswIndex>(self)->graph().dim()); }

PyRef metric(PyObject* self) {
  // metric_name turns the stored metric back into the name accepted by to_metric.
  return py_str(norvu_hnsw::metric_name(SharedBorrow<PyHnswIndex>(self)->metric()));
}

PyRef use_heuristic(PyObject* self) { return py_bool(SharedBorrow<PyHnswIndex>(self)->use_heuristic()); }

PyRef contains(PyObject* self, PyObject* args, PyObject* kwargs) {
  const auto [id_arg] = bind(kContainsSignature, args, kwargs);
  const SharedBorrow<PyHnswIndex> index(self);
  // The id is converted under the shared borrow, and a missing id gives False.
  return py_bool(index->contains(id_arg.convert(to_string)));
}

PyRef repr(PyObject* self) {
  const SharedBorrow<PyHnswIndex> index(self);
  // For example, an empty 128-dimensional cosine index prints as HnswIndex(len=0, dim=128,
  // metric='cosine', use_heuristic=true), with lowercase true.
  return py_str("HnswIndex(len=" + std::to_string(index->len()) +
                ", dim=" + std::to_string(index->graph().dim()) + ", metric='" +
                std::string(norvu_hnsw::metric_name(index->metric())) +
                "', use_heuristic=" + (index->use_heuristic() ? "true" : "false") + ")");
}

// ----- persistence -----

// Save and load wait in system calls that a signal interrupts (opening a pipe without a peer, reading or
// writing one). As in any wait of Python's own, the interruption runs the signal's Python handlers, and
// one that raises ends the call. Both hold the GIL throughout, as every call of the module does.
bool signal_handler_raised() { return PyErr_CheckSignals() != 0; }

PyRef save(PyObject* self, PyObject* args, PyObject* kwargs) {
  const auto [path_arg] = bind(kSaveSignature, args, kwargs);
  const SharedBorrow<PyHnswIndex> index(self);
  // save only needs the shared borrow. When signal_handler_raised returns true the engine stops,
  // and raise_hnsw_error then raises the handler's pending exception.
  succeed_or_raise(index->save(path_arg.convert(to_string), signal_handler_raised));
  return py_none();
}

// load has no self argument. It is registered as a static method, so it is called as
// HnswIndex.load(path).
PyRef load(PyObject* args, PyObject* kwargs) {
  const auto [path_arg] = bind(kLoadSignature, args, kwargs);
  const std::string path = path_arg.convert(to_string);
  // A successful load is placed in a new HnswIndex object; any failure raises before that object
  // exists.
  return into_object<PyHnswIndex>(value_or_raise(HnswIndex::load(path, signal_handler_raised)));
}

// ----- the class -----

constexpr char kAddDoc[] =
    "Insert a single ``float32`` vector.\n\n"
    "Parameters\n----------\nid : str\n    Unique string identifier for this vector.\n"
    "vector : numpy.ndarray[float32]\n    1-D array of length ``dimension``.\n\n"
    "Raises\n------\nRuntimeError\n    On dimension mismatch, duplicate ID, or a full index.";

constexpr char kAddBatchDoc[] =
    "Bulk-insert *n* vectors from a 2-D ``float32`` array.\n\n"
    "Parameters\n----------\nids : list[str]\n"
    "    Unique string identifiers \u2014 length must equal ``vectors.shape[0]``.\n"
    "vectors : numpy.ndarray[float32], shape (n, dimension)\n"
    "    Row-major array of vectors.  Each row is one vector.\n\n"
    "Raises\n------\nValueError\n    If ``ids`` and ``vectors`` have incompatible shapes.\n"
    "RuntimeError\n    On dimension mismatch, duplicate ID, or a full index.";

constexpr char kSearchDoc[] =
    "Search for the *k* nearest neighbours of a query vector.\n\n"
    "Parameters\n----------\nquery : numpy.ndarray[float32]\n    1-D array of length ``dimension``.\n"
    "k : int\n    Number of results to return (default 10).\n"
    "ef : int, optional\n    Beam width for this query.  Overrides ``ef_search`` when supplied.\n\n"
    "Returns\n-------\nlist[tuple[str, float]]\n    ``[(id, distance), ...]`` sorted nearest-first.\n\n"
    "Raises\n------\nRuntimeError\n    If the index is empty or the query dimension does not match.";

constexpr char kSearchBatchDoc[] =
    "Search multiple query vectors in parallel (Rayon).\n\n"
    "Parameters\n----------\nqueries : numpy.ndarray[float32], shape (n, dimension)\n"
    "    Row-major array of query vectors.\nk : int\n    Number of results per query (default 10).\n\n"
    "Returns\n-------\nlist[list[tuple[str, float]]]\n    One inner list per query, each ``[(id, distance), "
    "...]``.";

constexpr char kSaveDoc[] =
    "Serialise the index to a file (bincode format).\n\n"
    "Parameters\n----------\npath : str\n    Destination file path.  The parent directory must exist.\n\n"
    "Raises\n------\nRuntimeError\n    On I/O or serialisation errors.";

constexpr char kLoadDoc[] =
    "Load an index from a file written by :meth:`save`.\n\n"
    "Parameters\n----------\npath : str\n    Source file path.\n\n"
    "Returns\n-------\nHnswIndex\n\n"
    "Raises\n------\nRuntimeError\n    On I/O or deserialisation errors.";

constexpr char kClassDoc[] =
    "Hierarchical Navigable Small-World (HNSW) approximate nearest-neighbour index.\n\n"
    "Backed by the `norvu-hnsw` library.  Vectors must be `numpy.float32`\n"
    "arrays.  Call `add_batch` to bulk-load, `search` or `search_batch` to query.\n\n"
    "# Example\n\n"
    "```python\n"
    "import numpy as np\n"
    "from norvu_search import HnswIndex\n\n"
    "idx = HnswIndex(dimension=128, metric=\"cosine\")\n"
    "vecs = np.random.rand(1000, 128).astype(np.float32)\n"
    "idx.add_batch([str(i) for i in range(1000)], vecs)\n"
    "q = np.random.rand(128).astype(np.float32)\n"
    "for id_, dist in idx.search(q, k=5):\n"
    "    print(f\"{id_}  dist={dist:.4f}\")\n"
    "```";

// Except for is_empty, each method binds its arguments through the signature it is registered
// with, so positional and keyword calls are parsed the same way.
PyMethodDef kMethods[] = {
    method<add>(kAddSignature, kAddDoc),
    method<add_batch>(kAddBatchSignature, kAddBatchDoc),
    method<search>(kSearchSignature, kSearchDoc),
    method<search_batch>(kSearchBatchSignature, kSearchBatchDoc),
    method<save>(kSaveSignature, kSaveDoc),
    static_method<load>(kLoadSignature, kLoadDoc),
    method_noargs<is_empty>("is_empty", "is_empty($self)\n--\n\n``True`` if no vectors have been inserted."),
    method<contains>(kContainsSignature, "Return ``True`` if the given ID is present in the index."),
    kEndOfMethods,
};

// These getters are read-only properties with no setters, so changing a setting means building a
// new index.
PyGetSetDef kGetters[] = {
    getter<len>("len", "Number of vectors currently stored."),
    getter<dimension>("dimension", "Dimensionality of this index."),
    getter<metric>("metric", "Distance metric name (``\"cosine\"``, ``\"l2\"``, or ``\"inner_product\"``)."),
    getter<use_heuristic>("use_heuristic",
                          "``True`` if heuristic neighbour diversification is enabled for insertion."),
    kEndOfGetters,
};

}  // namespace

// The length slot gives Python's len(idx) the same count as the len property.
const ClassSpec PyHnswIndex::spec = {
    .name = "HnswIndex",
    .doc = kClassDoc,
    .methods = kMethods,
    .getters = kGetters,
    .constructor = constructor_slot<construct>(kNewSignature),
    .repr = text_slot<repr>(),
    .length = length_slot<length>(),
};

}  // namespace norvu_python
