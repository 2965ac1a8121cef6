/*
 * Checks the distance functions against a reference that spells out their summation order, so
 * results must match bit for bit and not only approximately. A helper sums terms in four running
 * lanes followed by a serial tail. Random vectors with exponents spread over a wide range make any
 * change in rounding visible. Further tests pin cosine, inner product and L2 on zero and NaN
 * input, normalization around its threshold, metric name parsing, and each row kernel the CPU
 * reports, each compared with compute.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "norvu_hnsw/distance.h"
#include "norvu_hnsw/distance_rows.h"

namespace norvu_hnsw {
namespace {

// The accumulation order written out element by element: four partial sums over whole groups of four,
// combined left to right, then the tail one by one.
template <class Term>
float four_lane_sum(std::size_t n, Term term) {
  float p[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  std::size_t j = 0;
  // Only whole groups of four go through the lanes: for n = 7 the lanes take elements 0 to 3 and
  // the tail loop adds 4, 5 and 6 to the combined sum.
  for (; j + 4 <= n; j += 4) {
    for (int lane = 0; lane < 4; ++lane) p[lane] += term(j + lane);
  }
  // The lanes are combined left to right before the tail is added. Any other order can round
  // differently, which the EXPECT_EQ checks below would catch.
  float s = ((p[0] + p[1]) + p[2]) + p[3];
  for (; j < n; ++j) s += term(j);
  return s;
}

std::vector<float> wild_values(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-10, 10);
  std::vector<float> v(n);
  // ldexp scales a mantissa in [-1, 1) by 2^e for e in [-10, 10], so magnitudes span about six
  // decimal orders and partial sums depend on their order.
  for (float& x : v) x = std::ldexp(mantissa(gen), exponent(gen));
  return v;
}

TEST(Distance, SumsInTheFourPartialSumOrder) {
  // The lengths cover empty, below one group, exact groups, and groups followed by a tail.
  for (const std::size_t n : {0u, 1u, 3u, 4u, 5u, 8u, 13u, 96u, 97u}) {
    for (unsigned seed = 0; seed < 20; ++seed) {
      const auto a = wild_values(n, seed);
      // Offsetting the seed by 100 keeps b from repeating a.
      const auto b = wild_values(n, seed + 100);
      const float dot = four_lane_sum(n, [&](std::size_t i) { return a[i] * b[i]; });
      const float l2sq = four_lane_sum(n, [&](std::size_t i) {
        const float d = a[i] - b[i];
        return d * d;
      });
      SCOPED_TRACE(n);
      EXPECT_EQ(dot_f32(a, b), dot);
      // Cosine is expected as exactly 1 - dot with no normalization inside compute. Inner product
      // is the negated dot, so a smaller value still means closer.
      EXPECT_EQ(compute(Metric::Cosine, a, b), 1.0f - dot);
      EXPECT_EQ(compute(Metric::InnerProduct, a, b), -dot);
      EXPECT_EQ(compute(Metric::L2, a, b), std::sqrt(l2sq));
    }
  }
}

TEST(Distance, OrderChangesTheResult) {
  // Serially 1e8 absorbs the ones (3); in four lanes 1e8 cancels in lane 0 first (6).
  const std::vector<float> a = {1e8f, 1, 1, 1, -1e8f, 1, 1, 1};
  const std::vector<float> ones(8, 1.0f);
  // Lane 0 holds 1e8 + -1e8 = 0 and lanes 1 to 3 hold 1 + 1 = 2 each, so ((0 + 2) + 2) + 2 = 6.
  EXPECT_EQ(dot_f32(a, ones), 6.0f);
  // Below four elements the sum is serial: 1e8 + 1 rounds back to 1e8.
  const std::vector<float> short_a = {1e8f, 1, -1e8f};
  EXPECT_EQ(dot_f32(short_a, std::vector<float>(3, 1.0f)), 0.0f);
  // Length 5: one group, then the tail element is added last.
  const std::vector<float> five = {1, 1, 1, 1, 1e8f};
  // The expected value is the same float addition of 4 to 1e8f, so it matches whatever that sum
  // rounds to.
  EXPECT_EQ(dot_f32(five, std::vector<float>(5, 1.0f)), 1e8f + 4.0f);
}

TEST(Distance, SpecialVectors) {
  const std::vector<float> v = {0.3f, -1.7f, 2.5f, 0.1f, 9.0f};
  const std::vector<float> zero(5, 0.0f);
  // Every difference is zero, so the distance is exactly zero.
  EXPECT_EQ(compute(Metric::L2, v, v), 0.0f);
  // A zero vector has dot 0 with anything, so its cosine distance is 1 - 0.
  EXPECT_EQ(compute(Metric::Cosine, zero, v), 1.0f);
  const float ip = compute(Metric::InnerProduct, zero, v);
  EXPECT_EQ(ip, 0.0f);
  // Negating a +0 dot gives -0, which compares equal to 0; signbit is what tells the two apart.
  EXPECT_TRUE(std::signbit(ip));
  // v·v is positive, so a vector's inner-product distance to itself is negative.
  EXPECT_LT(compute(Metric::InnerProduct, v, v), 0.0f);
  std::vector<float> with_nan = v;
  with_nan[2] = std::numeric_limits<float>::quiet_NaN();
  // A single NaN element makes the result NaN in every metric.
  for (const Metric m : {Metric::Cosine, Metric::L2, Metric::InnerProduct})
    EXPECT_TRUE(std::isnan(compute(m, with_nan, v)));
}

TEST(Distance, NormalizeThresholdAndSpecialValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> in;
    std::vector<float> out;
  };
  // (3, 4) has norm 5 and becomes (0.6, 0.8). A norm equal to 1e-12 leaves the vector unchanged
  // while 2e-12 scales it to 1, so only a norm above the threshold divides. An infinite element
  // gives inf/inf = NaN and 1/inf = 0. A NaN norm leaves the 1.0 untouched.
  const Case cases[] = {
      {{3.0f, 4.0f}, {0.6f, 0.8f}}, {{0.0f, 0.0f}, {0.0f, 0.0f}},
      {{1e-12f}, {1e-12f}},  // norm exactly at the threshold: unchanged
      {{2e-12f}, {1.0f}},           {{inf, 1.0f}, {nan, 0.0f}},
      {{nan, 1.0f}, {nan, 1.0f}},
  };
  for (const Case& c : cases) {
    std::vector<float> v = c.in;
    normalize_f32(v);
    for (std::size_t i = 0; i < v.size(); ++i) {
      // NaN never equals itself, so NaN slots are checked with isnan instead of EXPECT_EQ.
      if (std::isnan(c.out[i])) {
        EXPECT_TRUE(std::isnan(v[i]));
      } else {
        EXPECT_EQ(v[i], c.out[i]);
      }
    }
  }
  // The squared norm is summed serially, not in four lanes, and each element divided by the norm.
  std::vector<float> v = {1e8f, 1, 1, 1, -1e8f};
  // The expected norm uses the same float additions in the same order, so the comparison can be
  // exact.
  const float norm = std::sqrt(((((1e16f + 1.0f) + 1.0f) + 1.0f) + 1e16f));
  normalize_f32(v);
  EXPECT_EQ(v[1], 1.0f / norm);
}

TEST(Distance, MetricNames) {
  // Parsing ignores case and accepts aliases such as Euclidean, Ip and dot. Any space, a hyphen or
  // an unknown name gives nullopt.
  const std::pair<const char*, std::optional<Metric>> cases[] = {
      {"cosine", Metric::Cosine},
      {"COSINE", Metric::Cosine},
      {"l2", Metric::L2},
      {"L2", Metric::L2},
      {"Euclidean", Metric::L2},
      {"inner_product", Metric::InnerProduct},
      {"INNER_PRODUCT", Metric::InnerProduct},
      {"Ip", Metric::InnerProduct},
      {"dot", Metric::InnerProduct},
      {"", std::nullopt},
      {" cosine", std::nullopt},
      {"cosine ", std::nullopt},
      {"inner-product", std::nullopt},
      {"l1", std::nullopt},
      {"L 2", std::nullopt},
  };
  for (const auto& [name, metric] : cases) EXPECT_EQ(metric_from_str(name), metric) << name;
  // Each metric has one lowercase name, and metric_from_str accepts it back.
  EXPECT_EQ(metric_name(Metric::Cosine), "cosine");
  EXPECT_EQ(metric_name(Metric::L2), "l2");
  EXPECT_EQ(metric_name(Metric::InnerProduct), "inner_product");
}

}  // namespace
}  // namespace norvu_hnsw

namespace norvu_hnsw {
namespace {

TEST(DistanceRows, EveryKernelEqualsComputeBitForBit) {
  // The SSE kernel is always tested. AVX2 and AVX-512 are tested only when the CPU reports them,
  // since their instructions may not exist elsewhere.
  std::vector<detail::RowsKernel> kernels = {detail::compute_rows_sse};
  if (detail::cpu_has_avx2()) kernels.push_back(detail::compute_rows_avx2);
  if (detail::cpu_has_avx512()) kernels.push_back(detail::compute_rows_avx512);
  // The dimensions sit on and around multiples of 4, 8, 16 and 32, so every kernel meets both full
  // blocks and tails.
  for (const std::size_t dim : {1u, 3u, 4u, 5u, 8u, 13u, 16u, 17u, 20u, 31u, 32u, 96u, 100u}) {
    const std::size_t n = 11;
    const auto rows = wild_values(n * dim, static_cast<unsigned>(dim));
    const auto query = wild_values(dim, 1000 + static_cast<unsigned>(dim));
    for (const std::size_t count : {1u, 3u, 4u, 7u, 8u, 9u, 17u}) {
      std::vector<std::uint32_t> nodes;
      // (i * 5 + 3) % 11 visits rows out of order and repeats them once count exceeds 11: for
      // count 3 the nodes are 3, 8 and 2.
      for (std::size_t i = 0; i < count; ++i) nodes.push_back(static_cast<std::uint32_t>((i * 5 + 3) % n));
      for (const Metric metric : {Metric::Cosine, Metric::L2, Metric::InnerProduct}) {
        for (const auto kernel : kernels) {
          // The -1 prefill makes any slot the kernel failed to write show up as a mismatch.
          std::vector<float> out(count, -1.0f);
          kernel(metric, query.data(), rows.data(), dim, nodes, out.data());
          for (std::size_t i = 0; i < count; ++i) {
            const float expected = compute(metric, query, {rows.data() + nodes[i] * dim, dim});
            // Comparing bit patterns means a kernel that gives -0 for +0, or a different NaN,
            // fails too.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(expected))
                << "dim " << dim << " count " << count;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace norvu_hnsw
