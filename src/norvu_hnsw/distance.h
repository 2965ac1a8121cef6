// Distances of the vector index. Under every metric a smaller distance means a nearer vector.
//
// All sums are fixed to the bit: a dot product keeps four partial sums (element j goes to sum j mod 4)
// over the whole groups of four, combines them as ((p0 + p1) + p2) + p3, then adds the tail serially;
// every product is rounded before it is added (no fused multiply-add). One SSE register is exactly
// this scheme. The l2 distance applies the same scheme to the squared differences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace norvu_hnsw {

// The distance of an index; the value is also the metric's number in the index file.
enum class Metric : std::uint8_t {
  Cosine = 0,        // 1 - dot(a, b) of vectors normalised beforehand
  L2 = 1,            // sqrt(sum (a[i] - b[i])^2)
  InnerProduct = 2,  // -dot(a, b)
};

// "cosine", "l2" or "euclidean", "inner_product" or "ip" or "dot", compared without regard to ASCII
// case; anything else (also with surrounding blanks) gives no metric.
std::optional<Metric> metric_from_str(std::string_view name);

// The canonical name: "cosine", "l2" or "inner_product".
std::string_view metric_name(Metric metric);

// The dot product in the four-partial-sum order. `b` must be at least as long as `a`.
float dot_f32(std::span<const float> a, std::span<const float> b);

// The distance of `a` and `b` under `metric`; never normalises. `b` must be at least as long as `a`.
float compute(Metric metric, std::span<const float> a, std::span<const float> b);

// compute() on raw rows of `n` floats, without the length check: the search loops' entry point.
float compute_raw(Metric metric, const float* a, const float* b, std::size_t n);

// Scales `v` to unit Euclidean norm (the squared norm summed serially, each element divided by the
// norm) unless the norm is at most 1e-12 or NaN; then `v` is left unchanged.
void normalize_f32(std::span<float> v);

}  // namespace norvu_hnsw
