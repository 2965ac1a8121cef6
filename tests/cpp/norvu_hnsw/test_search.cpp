/*
 * Tests the layer search routines on small hand-built graphs of one-dimensional points. The
 * central check writes beam search out from explicit array heaps and requires
 * beam_search_with_scratch to return the same candidates, in the same order, on random graphs full
 * of tied distances. Further tests cover ef 0, reused and wrapped scratch, missing layers, empty
 * lists, NaN queries, greedy descent's tie order, the stability of sort_by_distance and
 * select_neighbors_heuristic.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "norvu_hnsw/search.h"

namespace norvu_hnsw {
namespace {

// A one-layer graph of one-dimensional points under l2 (distance to query 0 is |x|).
HnswGraph line_graph(const std::vector<float>& xs, std::vector<NeighborList> lists) {
  // Only layer 0 is filled, so a search on any higher layer finds no lists; level_mult is 1/ln(m)
  // with m = 2.
  GraphFields f;
  f.dim = 1;
  f.m = 2;
  f.m_max0 = 4;
  f.level_mult = 1.0 / std::log(2.0);
  f.max_elements = xs.size();
  f.vectors = xs;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    f.ids.push_back(std::to_string(i));
    f.id_to_index.emplace(f.ids.back(), i);
  }
  f.layers.push_back(std::move(lists));
  f.entry_point = 0;
  f.node_count = xs.size();
  return HnswGraph::from_fields(std::move(f));
}

const std::vector<float> kOrigin = {0.0f};

// The beam search written out from its description, with array heaps whose pop moves the hole to the
// bottom (to the better child, the right one on ties) and then sifts the last entry up.
struct DescribedHeap {
  bool max_on_top;
  std::vector<Candidate> a;
  // A strict less-than that puts NaN after every number and never orders two NaNs, so neither of
  // them wins.
  static bool order(float x, float y) { return !std::isnan(x) && (std::isnan(y) || x < y); }
  bool better(const Candidate& x, const Candidate& y) const {
    return max_on_top ? order(y.distance, x.distance) : order(x.distance, y.distance);
  }
  void sift_up(std::size_t i) {
    const Candidate e = a[i];
    while (i > 0 && better(e, a[(i - 1) / 2])) {
      a[i] = a[(i - 1) / 2];
      i = (i - 1) / 2;
    }
    a[i] = e;
  }
  void push(Candidate e) {
    a.push_back(e);
    sift_up(a.size() - 1);
  }
  // Takes the last entry out, walks the hole from the root to a leaf while pulling up the better
  // child (the right one when neither is better), then drops the last entry into the hole and
  // sifts it up. With one entry left, that entry is returned directly.
  Candidate pop() {
    const Candidate last = a.back();
    a.pop_back();
    if (a.empty()) return last;
    const Candidate top = a[0];
    std::size_t hole = 0;
    for (;;) {
      const std::size_t l = 2 * hole + 1, r = l + 1;
      if (l >= a.size()) break;
      const std::size_t child = (r < a.size() && !better(a[l], a[r])) ? r : l;
      a[hole] = a[child];
      hole = child;
    }
    a[hole] = last;
    sift_up(hole);
    return top;
  }
};

// A node is marked visited when first seen, even if it is not admitted. It is admitted when
// strictly nearer than the worst result or while fewer than ef results are held, and the worst is
// popped once there are more than ef. The stable sort keeps heap array order among equal
// distances, and the test compares that order.
std::vector<Candidate> described_beam_search(const HnswGraph& g, std::uint64_t entry, std::uint64_t ef) {
  const auto dist = [&](std::uint64_t n) { return compute(Metric::L2, kOrigin, g.vector(n)); };
  DescribedHeap candidates{false, {}}, results{true, {}};
  std::vector<bool> visited(g.node_count());
  candidates.push({entry, dist(entry)});
  results.push({entry, dist(entry)});
  visited[entry] = true;
  while (!candidates.a.empty()) {
    const Candidate c = candidates.pop();
    // A candidate tied with the worst result is still expanded; only a strictly farther one ends
    // the search once the results are full.
    if (c.distance > results.a[0].distance && results.a.size() >= ef) break;
    for (const std::uint64_t nb : g.links(0, c.node)) {
      if (visited[nb]) continue;
      visited[nb] = true;
      const float d = dist(nb);
      if (d < results.a[0].distance || results.a.size() < ef) {
        candidates.push({nb, d});
        results.push({nb, d});
        if (results.a.size() > ef) results.pop();
      }
    }
  }
  std::vector<Candidate> out = results.a;
  std::stable_sort(out.begin(), out.end(), [](auto& x, auto& y) { return x.distance < y.distance; });
  return out;
}

HnswGraph random_tie_graph(unsigned seed, std::size_t n) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> coordinate(-3, 3);  // few distinct distances: many ties
  std::vector<float> xs(n);
  for (float& x : xs) x = static_cast<float>(coordinate(gen));
  std::vector<NeighborList> lists(n);
  std::uniform_int_distribution<std::uint64_t> node(0, n - 1);
  // Each node gets up to six random links; self links are dropped and repeats are kept, so a list
  // may name a node twice.
  for (std::size_t i = 0; i < n; ++i) {
    for (int k = 0; k < 6; ++k) {
      const auto nb = node(gen);
      if (nb != i) lists[i].push_back(nb);
    }
  }
  return line_graph(xs, std::move(lists));
}

TEST(BeamSearch, TiesFollowTheDescribedHeapMechanics) {
  SearchScratch scratch;
  for (unsigned seed = 0; seed < 200; ++seed) {
    const HnswGraph g = random_tie_graph(seed, 40);
    for (const std::uint64_t ef : {1u, 2u, 3u, 5u, 8u, 13u, 30u}) {
      const auto expected = described_beam_search(g, 0, ef);
      const auto got = beam_search_with_scratch(g, kOrigin, 0, ef, 0, Metric::L2, scratch);
      ASSERT_EQ(std::vector<Candidate>(got.begin(), got.end()), expected) << "seed " << seed << " ef " << ef;
    }
  }
}

TEST(BeamSearch, EfZeroIsEfOneAndScratchHistoryDoesNotMatter) {
  SearchScratch reused;
  for (unsigned seed = 0; seed < 30; ++seed) {
    const HnswGraph g = random_tie_graph(seed, 30);
    const auto one = beam_search(g, kOrigin, 0, 1, 0, Metric::L2);
    // ef 0 must match ef 1 and give one candidate. The scratch reused over all 30 graphs must
    // match fresh searches.
    EXPECT_EQ(beam_search(g, kOrigin, 0, 0, 0, Metric::L2), one);
    ASSERT_EQ(one.size(), 1u);
    const auto wide = beam_search(g, kOrigin, 0, 10, 0, Metric::L2);
    const auto again = beam_search_with_scratch(g, kOrigin, 0, 10, 0, Metric::L2, reused);
    EXPECT_EQ(std::vector<Candidate>(again.begin(), again.end()), wide);
  }
}

TEST(BeamSearch, EpochWrapResetsTheStamps) {
  const HnswGraph g = random_tie_graph(7, 30);
  const auto fresh = beam_search(g, kOrigin, 0, 8, 0, Metric::L2);
  SearchScratch scratch;
  scratch.visited.assign(30, 0);
  scratch.visited[5] = 0;  // a stamp that would equal the epoch 0 after the wrap without the reset
  // Starting at the maximum makes the next search wrap the epoch. The expected epoch 1, and a
  // result equal to the fresh search, show that the stamps were cleared before reuse.
  scratch.epoch = std::numeric_limits<decltype(scratch.epoch)>::max();
  const auto wrapped = beam_search_with_scratch(g, kOrigin, 0, 8, 0, Metric::L2, scratch);
  EXPECT_EQ(scratch.epoch, 1u);
  EXPECT_EQ(std::vector<Candidate>(wrapped.begin(), wrapped.end()), fresh);
}

// Node 0's list is empty, so from entry 0 only the entry comes back, and layer 3 does not exist.
// From entry 1, whose list is {0, 2}, all three nodes return sorted by distance. A single node
// with ef 0 still yields itself.
TEST(BeamSearch, MissingLayerOrEmptyListGivesTheEntry) {
  const HnswGraph g = line_graph({2, 1, 0}, {{}, {0, 2}, {1}});
  const std::vector<Candidate> entry_only = {{0, 2.0f}};
  EXPECT_EQ(beam_search(g, kOrigin, 0, 5, 0, Metric::L2), entry_only);
  EXPECT_EQ(beam_search(g, kOrigin, 0, 5, 3, Metric::L2), entry_only);
  const std::vector<Candidate> all = {{2, 0.0f}, {1, 1.0f}, {0, 2.0f}};
  EXPECT_EQ(beam_search(g, kOrigin, 1, 5, 0, Metric::L2), all);
  const HnswGraph single = line_graph({3}, {{}});
  EXPECT_EQ(beam_search(single, kOrigin, 0, 0, 0, Metric::L2), (std::vector<Candidate>{{0, 3.0f}}));
}

// Every distance is NaN and never strictly nearer than the worst result, so only the count admits
// nodes. The entry 0 and then the first two listed neighbours, 3 and 1, fill ef = 3, and 4, 5 and
// 2 are turned away. Greedy descent finds nothing strictly nearer and stays at 0.
TEST(BeamSearch, NanQueryKeepsTheFirstAdmittedInAdmissionOrder) {
  const HnswGraph g = line_graph({0, 1, 2, 3, 4, 5}, {{3, 1, 4, 5, 2}, {}, {}, {}, {}, {}});
  const std::vector<float> nan_query = {std::numeric_limits<float>::quiet_NaN()};
  const auto out = beam_search(g, nan_query, 0, 3, 0, Metric::L2);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].node, 0u);
  EXPECT_EQ(out[1].node, 3u);
  EXPECT_EQ(out[2].node, 1u);
  for (const Candidate& c : out) EXPECT_TRUE(std::isnan(c.distance));
  EXPECT_EQ(greedy_descent(g, nan_query, 0, 0, Metric::L2).node, 0u);
}

TEST(GreedyDescent, MovesToTheFirstStrictlyNearerAndStops) {
  // 0 -> {1, 2} at equal distance 1: the first in the list wins; from 1 on to 3 (distance 0).
  const HnswGraph g = line_graph({4, 1, -1, 0, 0}, {{1, 2}, {4, 3}, {}, {1}, {}});
  // From 0 at distance 4, the list {1, 2} gives 1 and 1, and 1 is taken as the first strictly
  // nearer. From 1, the list {4, 3} gives 0 and 0, so the walk moves to 4, whose empty list ends
  // it.
  const Candidate reached = greedy_descent(g, kOrigin, 0, 0, Metric::L2);
  EXPECT_EQ(reached, (Candidate{4, 0.0f}));  // 4 and 3 tie at 0: 4 comes first in 1's list
  EXPECT_EQ(greedy_descent(g, kOrigin, 0, 1, Metric::L2), (Candidate{0, 4.0f}));
}

TEST(SortByDistance, StableForShortAndLongLists) {
  for (const std::size_t n : {5u, 20u, 21u, 64u, 65u, 300u}) {
    std::vector<Candidate> v;
    // Few distinct values, with -0 and +0 (equal) among them, so most entries tie.
    for (std::size_t i = 0; i < n; ++i) {
      // As i grows, r cycles 0, 2, 4, 1, 3, giving -0, -1, 1, 0 and 0, so three of every five
      // entries tie at zero.
      const std::size_t r = (i * 7) % 5;
      v.push_back({i, r == 0 ? -0.0f : r == 1 ? 0.0f : static_cast<float>(r) - 3.0f});
    }
    sort_by_distance(v);
    for (std::size_t i = 1; i < n; ++i) {
      ASSERT_LE(v[i - 1].distance, v[i].distance);
      if (v[i - 1].distance == v[i].distance) {
        ASSERT_LT(v[i - 1].node, v[i].node);
      }
    }
  }
  // Long lists place NaN last, keeping the order of the NaN entries.
  std::vector<Candidate> v;
  for (std::size_t i = 0; i < 100; ++i) {
    // Nodes 0, 10, up to 90 are NaN; the rest run from 99 down to 1. The NaN nodes must come last,
    // in their input order.
    v.push_back({i, i % 10 == 0 ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(100 - i)});
  }
  sort_by_distance(v);
  for (std::size_t i = 0; i < 90; ++i) ASSERT_FALSE(std::isnan(v[i].distance));
  for (std::size_t i = 90; i < 100; ++i) ASSERT_EQ(v[i].node, (i - 90) * 10);
}

TEST(Heuristic, DiversityThenFillUp) {
  // Base point 0; candidates 1, 2, 3 at 1.0, 1.1, 1.2 are all nearer to 1 than to the base point.
  const HnswGraph g = line_graph({0, 1.0f, 1.1f, 1.2f, -2.0f}, {{}, {}, {}, {}, {}});
  // The candidate distances are to the base point and come nearest first. 1 is kept. 2 and 3 lie
  // 0.1 and 0.2 from 1, nearer than to the base, so they are set aside. 4 lies 3 from 1 and 2 from
  // the base, so it is kept. The set-aside 2 fills a third place, and with room for 10 both 2 and
  // 3 follow in order.
  const std::vector<Candidate> candidates = {{1, 1.0f}, {2, 1.1f}, {3, 1.2f}, {4, 2.0f}};
  // 4 lies on the other side, farther from 1 than from the base point: diverse.
  EXPECT_EQ(select_neighbors_heuristic(g, Metric::L2, candidates, 3), (NodeList{1, 4, 2}));
  EXPECT_EQ(select_neighbors_heuristic(g, Metric::L2, candidates, 10), (NodeList{1, 4, 2, 3}));
  EXPECT_EQ(select_neighbors_heuristic(g, Metric::L2, candidates, 0), (NodeList{}));
  EXPECT_EQ(select_neighbors_heuristic(g, Metric::L2, {}, 4), (NodeList{}));
}

}  // namespace
}  // namespace norvu_hnsw
