/*
 * Computes the index's distances and maps metric names to and from the Metric enum. Both raw
 * kernels add whole groups of four elements in one SSE register, combine its lanes in a fixed
 * order, then add the tail serially, so equal inputs always give equal bits. dot_f32 and compute
 * check lengths first, then defer to the raw forms.
 */
#include "norvu_hnsw/distance.h"

#include <immintrin.h>

#include <array>
#include <cmath>
#include <utility>

#include "norvu_core/ascii.h"
#include "norvu_core/fault.h"

namespace norvu_hnsw {
namespace {

// ((p0 + p1) + p2) + p3 of the four lanes, in that order.
float combine_lanes(__m128 partial) {
  // _mm_store_ps needs a 16-byte aligned address, hence the alignas.
  alignas(16) std::array<float, 4> lanes;
  _mm_store_ps(lanes.data(), partial);
  return ((lanes[0] + lanes[1]) + lanes[2]) + lanes[3];
}

float dot_raw(const float* a, const float* b, std::size_t n) {
  __m128 partial = _mm_setzero_ps();
  std::size_t j = 0;
  for (; j + 4 <= n; j += 4)
    partial = _mm_add_ps(partial, _mm_mul_ps(_mm_loadu_ps(a + j), _mm_loadu_ps(b + j)));
  // The lanes are combined before the tail, so tail elements go onto one sum. For n = 10, elements
  // 0 to 7 pass through the register and 8, 9 are added here in order.
  float sum = combine_lanes(partial);
  for (; j < n; ++j) sum += a[j] * b[j];
  return sum;
}

float l2_raw(const float* a, const float* b, std::size_t n) {
  __m128 partial = _mm_setzero_ps();
  std::size_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const __m128 diff = _mm_sub_ps(_mm_loadu_ps(a + j), _mm_loadu_ps(b + j));
    partial = _mm_add_ps(partial, _mm_mul_ps(diff, diff));
  }
  float sum = combine_lanes(partial);
  for (; j < n; ++j) {
    const float diff = a[j] - b[j];
    sum += diff * diff;
  }
  return std::sqrt(sum);
}

void require_at_least_as_long(std::span<const float> a, std::span<const float> b) {
  // Only b is checked; a.size() drives the loop, so a longer b is read only up to a's length.
  norvu_core::fault_unless(b.size() >= a.size(), "distance of vectors of different lengths");
}

}  // namespace

std::optional<Metric> metric_from_str(std::string_view name) {
  static constexpr std::pair<std::string_view, Metric> kNames[] = {
      {"cosine", Metric::Cosine},   {"l2", Metric::L2},
      {"euclidean", Metric::L2},    {"inner_product", Metric::InnerProduct},
      {"ip", Metric::InnerProduct}, {"dot", Metric::InnerProduct},
  };
  for (const auto& [text, metric] : kNames) {
    if (norvu_core::equals_ignoring_ascii_case(name, text)) return metric;
  }
  return std::nullopt;
}

std::string_view metric_name(Metric metric) {
  switch (metric) {
    case Metric::Cosine:
      return "cosine";
    case Metric::L2:
      return "l2";
    case Metric::InnerProduct:
      return "inner_product";
  }
  // Reached only for a value outside the three enumerators.
  norvu_core::fault("unknown metric");
}

float dot_f32(std::span<const float> a, std::span<const float> b) {
  require_at_least_as_long(a, b);
  return dot_raw(a.data(), b.data(), a.size());
}

float compute_raw(Metric metric, const float* a, const float* b, std::size_t n) {
  switch (metric) {
    case Metric::Cosine:
      // With unit rows the dot lies in [-1, 1], so distances range from 0 to 2; identical rows
      // give 0.
      return 1.0f - dot_raw(a, b, n);
    case Metric::L2:
      return l2_raw(a, b, n);
    case Metric::InnerProduct:
      // Negated so that a larger inner product ranks as nearer.
      return -dot_raw(a, b, n);
  }
  norvu_core::fault("unknown metric");
}

float compute(Metric metric, std::span<const float> a, std::span<const float> b) {
  require_at_least_as_long(a, b);
  return compute_raw(metric, a.data(), b.data(), a.size());
}

void normalize_f32(std::span<float> v) {
  float sum = 0.0f;
  for (const float x : v) sum += x * x;
  const float norm = std::sqrt(sum);
  // The negated test also skips NaN, because NaN > x is false.
  if (!(norm > 1e-12f)) return;
  for (float& x : v) x /= norm;
}

}  // namespace norvu_hnsw
