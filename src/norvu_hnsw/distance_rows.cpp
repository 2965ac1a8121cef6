#include "norvu_hnsw/distance_rows.h"

#include <immintrin.h>

#include <algorithm>
#include <array>

// GCC 12 reports the undefined source operand inside _mm512_shuffle_f32x4 as uninitialized.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace norvu_hnsw {
namespace detail {
namespace {

// Turns four raw sums (dot products, or squared l2 sums) into the metric's distances.
__m128 finish(Metric metric, __m128 sums) {
  switch (metric) {
    case Metric::Cosine:
      return _mm_sub_ps(_mm_set1_ps(1.0f), sums);
    case Metric::L2:
      return _mm_sqrt_ps(sums);
    case Metric::InnerProduct:
      return _mm_xor_ps(sums, _mm_set1_ps(-0.0f));
  }
  return sums;
}

template <bool kL2>
__m128 term128(__m128 q, __m128 r) {
  if constexpr (kL2) {
    const __m128 d = _mm_sub_ps(q, r);
    return _mm_mul_ps(d, d);
  } else {
    return _mm_mul_ps(q, r);
  }
}

// The serial tail of four rows, one element at a time, added onto their combined sums.
template <bool kL2>
__m128 add_tail(__m128 sums, const float* q, const float* const* r, std::size_t from, std::size_t n) {
  for (std::size_t j = from; j < n; ++j) {
    sums = _mm_add_ps(sums, term128<kL2>(_mm_set1_ps(q[j]), _mm_setr_ps(r[0][j], r[1][j], r[2][j], r[3][j])));
  }
  return sums;
}

// ((p0 + p1) + p2) + p3 of each row, the four rows' partial sums given one register per row.
__m128 combine4(__m128 x0, __m128 x1, __m128 x2, __m128 x3) {
  _MM_TRANSPOSE4_PS(x0, x1, x2, x3);
  return _mm_add_ps(_mm_add_ps(_mm_add_ps(x0, x1), x2), x3);
}

// Baseline kernel: the sums of 4 * kQuads rows, one SSE accumulator per row, interleaved per quad.
template <bool kL2, int kQuads>
void sums_sse(const float* q, const float* const* r, std::size_t n, __m128* out) {
  for (int quad = 0; quad < kQuads; ++quad) {
    const float* const* rq = r + 4 * quad;
    __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4) {
      const __m128 qv = _mm_loadu_ps(q + j);
      a0 = _mm_add_ps(a0, term128<kL2>(qv, _mm_loadu_ps(rq[0] + j)));
      a1 = _mm_add_ps(a1, term128<kL2>(qv, _mm_loadu_ps(rq[1] + j)));
      a2 = _mm_add_ps(a2, term128<kL2>(qv, _mm_loadu_ps(rq[2] + j)));
      a3 = _mm_add_ps(a3, term128<kL2>(qv, _mm_loadu_ps(rq[3] + j)));
    }
    out[quad] = add_tail<kL2>(combine4(a0, a1, a2, a3), q, rq, j, n);
  }
}

template <bool kL2>
__attribute__((target("avx512f"))) __m512 term512(__m512 q, __m512 r) {
  if constexpr (kL2) {
    const __m512 d = _mm512_sub_ps(q, r);
    return _mm512_mul_ps(d, d);
  } else {
    return _mm512_mul_ps(q, r);
  }
}

// Group g (elements 4g..4g+3) of all four rows of a quad, one row per 128-bit block: the 4 x 4
// transpose of the blocks of the quad's products p[0..3] over 16 elements.
template <int kGroup>
__attribute__((target("avx512f"))) __m512 group_of_quad(const __m512* p) {
  constexpr int kPair = kGroup % 2 == 0 ? 0x88 : 0xDD;
  if constexpr (kGroup < 2) {
    return _mm512_shuffle_f32x4(_mm512_shuffle_f32x4(p[0], p[1], 0x44),
                                _mm512_shuffle_f32x4(p[2], p[3], 0x44), kPair);
  } else {
    return _mm512_shuffle_f32x4(_mm512_shuffle_f32x4(p[0], p[1], 0xEE),
                                _mm512_shuffle_f32x4(p[2], p[3], 0xEE), kPair);
  }
}

// AVX-512 kernel: block k of a quad's accumulator holds row k's four partial sums. A block of 16
// elements per row is multiplied in place, then regrouped so that group g of all four rows is added at
// once, groups in ascending order. Several quads run side by side to hide the latency of the adds.
template <bool kL2, int kQuads>
__attribute__((target("avx512f"))) void sums_avx512(const float* q, const float* const* r, std::size_t n,
                                                    __m128* out) {
  __m512 acc[kQuads];
  for (int quad = 0; quad < kQuads; ++quad) acc[quad] = _mm512_setzero_ps();
  std::size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m512 qv = _mm512_loadu_ps(q + j);
    __m512 p[kQuads][4];
    for (int quad = 0; quad < kQuads; ++quad) {
      for (int k = 0; k < 4; ++k) p[quad][k] = term512<kL2>(qv, _mm512_loadu_ps(r[4 * quad + k] + j));
    }
    for (int quad = 0; quad < kQuads; ++quad) acc[quad] = _mm512_add_ps(acc[quad], group_of_quad<0>(p[quad]));
    for (int quad = 0; quad < kQuads; ++quad) acc[quad] = _mm512_add_ps(acc[quad], group_of_quad<1>(p[quad]));
    for (int quad = 0; quad < kQuads; ++quad) acc[quad] = _mm512_add_ps(acc[quad], group_of_quad<2>(p[quad]));
    for (int quad = 0; quad < kQuads; ++quad) acc[quad] = _mm512_add_ps(acc[quad], group_of_quad<3>(p[quad]));
  }
  for (; j + 4 <= n; j += 4) {
    const __m512 qv = _mm512_broadcast_f32x4(_mm_loadu_ps(q + j));
    for (int quad = 0; quad < kQuads; ++quad) {
      const float* const* rq = r + 4 * quad;
      __m512 rows = _mm512_castps128_ps512(_mm_loadu_ps(rq[0] + j));
      rows = _mm512_insertf32x4(rows, _mm_loadu_ps(rq[1] + j), 1);
      rows = _mm512_insertf32x4(rows, _mm_loadu_ps(rq[2] + j), 2);
      rows = _mm512_insertf32x4(rows, _mm_loadu_ps(rq[3] + j), 3);
      acc[quad] = _mm512_add_ps(acc[quad], term512<kL2>(qv, rows));
    }
  }
  for (int quad = 0; quad < kQuads; ++quad) {
    const __m128 sums = combine4(_mm512_castps512_ps128(acc[quad]), _mm512_extractf32x4_ps(acc[quad], 1),
                                 _mm512_extractf32x4_ps(acc[quad], 2), _mm512_extractf32x4_ps(acc[quad], 3));
    out[quad] = add_tail<kL2>(sums, q, r + 4 * quad, j, n);
  }
}

template <bool kL2>
__attribute__((target("avx2"))) __m256 term256(__m256 q, __m256 r) {
  if constexpr (kL2) {
    const __m256 d = _mm256_sub_ps(q, r);
    return _mm256_mul_ps(d, d);
  } else {
    return _mm256_mul_ps(q, r);
  }
}

// AVX2 kernel: each accumulator holds a pair of rows, four partial sums each. A block of 8 elements per
// row is multiplied in place, then its two groups are regrouped (low halves of the pair, then high
// halves) and added in order.
template <bool kL2, int kQuads>
__attribute__((target("avx2"))) void sums_avx2(const float* q, const float* const* r, std::size_t n,
                                               __m128* out) {
  constexpr int kPairs = 2 * kQuads;
  __m256 acc[kPairs];
  for (int pair = 0; pair < kPairs; ++pair) acc[pair] = _mm256_setzero_ps();
  std::size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m256 qv = _mm256_loadu_ps(q + j);
    __m256 first[kPairs], second[kPairs];
    for (int pair = 0; pair < kPairs; ++pair) {
      const __m256 p0 = term256<kL2>(qv, _mm256_loadu_ps(r[2 * pair] + j));
      const __m256 p1 = term256<kL2>(qv, _mm256_loadu_ps(r[2 * pair + 1] + j));
      first[pair] = _mm256_permute2f128_ps(p0, p1, 0x20);
      second[pair] = _mm256_permute2f128_ps(p0, p1, 0x31);
    }
    for (int pair = 0; pair < kPairs; ++pair) acc[pair] = _mm256_add_ps(acc[pair], first[pair]);
    for (int pair = 0; pair < kPairs; ++pair) acc[pair] = _mm256_add_ps(acc[pair], second[pair]);
  }
  for (; j + 4 <= n; j += 4) {
    const __m256 qv = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(q + j));
    for (int pair = 0; pair < kPairs; ++pair) {
      const __m256 rows = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(r[2 * pair] + j)),
                                               _mm_loadu_ps(r[2 * pair + 1] + j), 1);
      acc[pair] = _mm256_add_ps(acc[pair], term256<kL2>(qv, rows));
    }
  }
  for (int quad = 0; quad < kQuads; ++quad) {
    const __m256 a = acc[2 * quad], b = acc[2 * quad + 1];
    const __m128 sums = combine4(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1),
                                 _mm256_castps256_ps128(b), _mm256_extractf128_ps(b, 1));
    out[quad] = add_tail<kL2>(sums, q, r + 4 * quad, j, n);
  }
}

using SumsKernel = void (*)(const float*, const float* const*, std::size_t, __m128*);

// Computes the distances of `count` rows (at most 4 * kQuads) with one kernel call; missing rows
// repeat the last one.
template <int kQuads>
void distances_of_quads(Metric metric, SumsKernel dot, SumsKernel l2, const float* query, const float* rows,
                        std::size_t dim, const std::uint32_t* nodes, std::size_t count, float* out) {
  std::array<const float*, 4 * kQuads> r;
  for (std::size_t k = 0; k < r.size(); ++k) r[k] = rows + nodes[std::min(k, count - 1)] * dim;
  __m128 sums[kQuads];
  (metric == Metric::L2 ? l2 : dot)(query, r.data(), dim, sums);
  alignas(16) std::array<float, 4 * kQuads> d;
  for (int quad = 0; quad < kQuads; ++quad) _mm_store_ps(d.data() + 4 * quad, finish(metric, sums[quad]));
  std::copy_n(d.begin(), count, out);
}

// All rows, eight at a time while eight remain, then four at a time.
template <template <bool, int> class Kernels>
void for_all_rows(Metric metric, const float* query, const float* rows, std::size_t dim,
                  std::span<const std::uint32_t> nodes, float* out) {
  std::size_t i = 0;
  for (; i + 8 <= nodes.size(); i += 8) {
    distances_of_quads<2>(metric, Kernels<false, 2>::sums, Kernels<true, 2>::sums, query, rows, dim,
                          nodes.data() + i, 8, out + i);
  }
  for (; i < nodes.size(); i += 4) {
    distances_of_quads<1>(metric, Kernels<false, 1>::sums, Kernels<true, 1>::sums, query, rows, dim,
                          nodes.data() + i, std::min<std::size_t>(4, nodes.size() - i), out + i);
  }
}

template <bool kL2, int kQuads>
struct SseKernels {
  static void sums(const float* q, const float* const* r, std::size_t n, __m128* out) {
    sums_sse<kL2, kQuads>(q, r, n, out);
  }
};

template <bool kL2, int kQuads>
struct Avx2Kernels {
  static void sums(const float* q, const float* const* r, std::size_t n, __m128* out) {
    sums_avx2<kL2, kQuads>(q, r, n, out);
  }
};

template <bool kL2, int kQuads>
struct Avx512Kernels {
  static void sums(const float* q, const float* const* r, std::size_t n, __m128* out) {
    sums_avx512<kL2, kQuads>(q, r, n, out);
  }
};

}  // namespace

void compute_rows_sse(Metric metric, const float* query, const float* rows, std::size_t dim,
                      std::span<const std::uint32_t> nodes, float* out) {
  for_all_rows<SseKernels>(metric, query, rows, dim, nodes, out);
}

void compute_rows_avx2(Metric metric, const float* query, const float* rows, std::size_t dim,
                       std::span<const std::uint32_t> nodes, float* out) {
  for_all_rows<Avx2Kernels>(metric, query, rows, dim, nodes, out);
}

void compute_rows_avx512(Metric metric, const float* query, const float* rows, std::size_t dim,
                         std::span<const std::uint32_t> nodes, float* out) {
  for_all_rows<Avx512Kernels>(metric, query, rows, dim, nodes, out);
}

// __builtin_cpu_supports also checks that the operating system saves the wide registers.
bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
bool cpu_has_avx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}

}  // namespace detail

void compute_rows(Metric metric, const float* query, const float* rows, std::size_t dim,
                  std::span<const std::uint32_t> nodes, float* out) {
  static const detail::RowsKernel kernel = detail::cpu_has_avx512() ? detail::compute_rows_avx512
                                           : detail::cpu_has_avx2() ? detail::compute_rows_avx2
                                                                    : detail::compute_rows_sse;
  kernel(metric, query, rows, dim, nodes, out);
}

}  // namespace norvu_hnsw
