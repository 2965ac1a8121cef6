// Distances from one query to many stored rows at once: the search loops' kernel.
//
// Several rows share one wide register (four rows of four lanes in an AVX-512 register, two in an AVX2
// one), so every row keeps its own four partial sums and gets exactly compute(metric, query, row). The
// widest kernel the CPU supports is chosen once, at the first call; the product build itself stays
// baseline x86-64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "norvu_hnsw/distance.h"

namespace norvu_hnsw {

// out[i] = compute(metric, query, rows + nodes[i] * dim) for every i; `query` holds dim floats and
// every named row lies inside the caller's store.
void compute_rows(Metric metric, const float* query, const float* rows, std::size_t dim,
                  std::span<const std::uint32_t> nodes, float* out);

namespace detail {

// The kernels behind compute_rows, for tests that compare each with compute().
using RowsKernel = void (*)(Metric, const float*, const float*, std::size_t, std::span<const std::uint32_t>,
                            float*);
void compute_rows_sse(Metric, const float*, const float*, std::size_t, std::span<const std::uint32_t>,
                      float*);
void compute_rows_avx2(Metric, const float*, const float*, std::size_t, std::span<const std::uint32_t>,
                       float*);
void compute_rows_avx512(Metric, const float*, const float*, std::size_t, std::span<const std::uint32_t>,
                         float*);
bool cpu_has_avx2();
bool cpu_has_avx512();

}  // namespace detail
}  // namespace norvu_hnsw
