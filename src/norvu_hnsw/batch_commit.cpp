// The planned path of batch insertion: windows planned on the worker pool against a snapshot of the
// graph, then committed: sequentially (every touched list's appends and prunes replayed on the pool,
// as plan-by-plan commits would leave it), plan by plan, or with reverse links merged in parallel.
#include <algorithm>
#include <array>
#include <iterator>
#include <numeric>
#include <unordered_map>

#include "norvu_core/fault.h"
#include "norvu_core/fxhash.h"
#include "norvu_core/worker_pool.h"
#include "norvu_hnsw/batch_insert.h"
#include "norvu_hnsw/distance.h"
#include "norvu_hnsw/prune.h"

namespace norvu_hnsw {
namespace {

// Touched lists rebuilt per run of the worker pool.
constexpr std::size_t kListGrain = 16;

// Per layer of a window: every existing node that new nodes chose, with those new nodes in commit order.
using ReverseLinks = std::unordered_map<std::uint64_t, NodeList, norvu_core::FxHash>;

// A reverse link of a replayed window: `target` receives the node of the window's `commit`-th plan.
struct ReverseLink {
  std::uint64_t target;
  std::uint64_t commit;
  friend auto operator<=>(const ReverseLink&, const ReverseLink&) = default;
};

// One list to replay: its reverse links in commit order, and whether it waits for a flush as the
// window begins.
struct ListReplay {
  std::uint64_t layer;
  std::uint64_t node;
  std::span<const ReverseLink> links;
  bool recorded;
};

// A replayed list, and whether it still waits for a flush at the window's end.
struct ReplayedList {
  NodeList list;
  std::uint16_t tag = 0;
  bool recorded = false;
};

// Orders links gathered in commit order by target and commit: a stable least-significant-digit radix
// sort by target, kRadixBits a pass over the bits that targets below `target_bound` use. It runs on the
// calling thread between parallel phases, where a comparison sort cost several times as much.
void sort_by_target(std::vector<ReverseLink>& links, std::uint64_t target_bound) {
  constexpr unsigned kRadixBits = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kRadixBits;
  std::vector<ReverseLink> sorted(links.size());
  for (unsigned shift = 0; shift < 64 && (target_bound - 1) >> shift != 0; shift += kRadixBits) {
    const auto bucket = [&](const ReverseLink& link) { return (link.target >> shift) & (kBuckets - 1); };
    std::array<std::size_t, kBuckets> starts{};
    for (const ReverseLink& link : links) ++starts[bucket(link)];
    std::exclusive_scan(starts.begin(), starts.end(), starts.begin(), std::size_t{0});
    for (const ReverseLink& link : links) sorted[starts[bucket(link)]++] = link;
    links.swap(sorted);
  }
}

// Sorts every layer's reverse links (gathered in commit order, targets below `first_node`) by target and
// commit, and lists the lists to replay: each target, and each list waiting in the deferred set (which a
// flush within the window may prune).
std::vector<ListReplay> lists_to_replay(std::vector<std::vector<ReverseLink>>& links,
                                        std::uint64_t first_node, const std::vector<NodeSet>& deferred) {
  std::vector<ListReplay> lists;
  for (std::uint64_t layer = 0; layer < links.size(); ++layer) {
    std::vector<ReverseLink>& layer_links = links[layer];
    sort_by_target(layer_links, first_node);
    const NodeSet* waiting = layer < deferred.size() ? &deferred[layer] : nullptr;
    for (auto group = layer_links.begin(); group != layer_links.end();) {
      const std::uint64_t target = group->target;
      const auto group_end =
          std::find_if(group, layer_links.end(), [&](const ReverseLink& l) { return l.target != target; });
      lists.push_back({layer, target, {group, group_end}, waiting != nullptr && waiting->contains(target)});
      group = group_end;
    }
  }
  const std::vector<ReverseLink> none;
  for (std::uint64_t layer = 0; layer < deferred.size(); ++layer) {
    const std::vector<ReverseLink>& layer_links = layer < links.size() ? links[layer] : none;
    for (const std::uint64_t node : deferred[layer]) {
      const auto linked = std::lower_bound(layer_links.begin(), layer_links.end(), ReverseLink{node, 0});
      if (linked == layer_links.end() || linked->target != node) lists.push_back({layer, node, {}, true});
    }
  }
  return lists;
}

// The distances that the prunes of one replayed list need, each computed once: a pruned list meets most
// of its members again at its next prune. Members are numbered by slot in the order they join, and the
// replayed list holds slots. Every distance is compute(first vector, second vector) as the graph's
// routines compute it, and compute is symmetric to the bit, so one value serves both orders of a pair.
class MemberDistances {
 public:
  // Starts the list of `node` with its members `old`; `joining` more may follow.
  void start(const HnswGraph& graph, Metric metric, std::uint64_t node, Links old, std::size_t joining,
             NodeList& slots) {
    graph_ = &graph;
    metric_ = metric;
    node_ = node;
    members_.clear();
    to_node_.clear();
    const std::size_t most = old.size() + joining;
    stride_ = most <= kMostKept ? most : 0;
    between_.resize(stride_ * stride_);
    known_.assign(stride_ * stride_, 0);
    for (const NodeId member : old) {
      if (std::find(members_.begin(), members_.end(), member) == members_.end()) members_.push_back(member);
    }
    to_node_.resize(members_.size());
    distances_to(graph, metric, graph.vector(node), members_, to_node_.data());
    slots.clear();
    for (const NodeId member : old) slots.push_back(join(member));
  }

  // The slot of `member`, which joins the list.
  NodeId join(NodeId member) {
    const auto found = std::find(members_.begin(), members_.end(), member);
    if (found != members_.end()) return static_cast<NodeId>(found - members_.begin());
    members_.push_back(member);
    to_node_.push_back(compute(metric_, graph_->vector(node_), graph_->vector(member)));
    return static_cast<NodeId>(members_.size() - 1);
  }

  NodeId member(NodeId slot) const { return members_[slot]; }

  // What prune_with asks for.
  void fill(std::span<const NodeId> slots, std::vector<Candidate>& entries) const {
    entries.clear();
    for (const NodeId slot : slots) entries.push_back({slot, to_node_[slot]});
  }
  bool nearer(const Candidate& c, std::span<const NodeId> taken) {
    for (std::size_t i = 0; i < taken.size(); ++i) {
      if (stride_ != 0 && !known_[c.node * stride_ + taken[i]])
        learn(c.node, taken.subspan(i, std::min(kBatch, taken.size() - i)));
      if (c.distance > between(c.node, taken[i])) return true;
    }
    return false;
  }

 private:
  // Lists that may hold more members than this keep no pair distances.
  static constexpr std::size_t kMostKept = 512;
  // Pair distances computed at once, a few rows at a time: those the test may need next.
  static constexpr std::size_t kBatch = 8;

  // Keeps the distances of member `a` to the members of `slots` that are not known yet.
  void learn(NodeId a, std::span<const NodeId> slots) {
    std::array<NodeId, kBatch> unknown, nodes;
    std::size_t count = 0;
    for (const NodeId slot : slots) {
      if (known_[a * stride_ + slot]) continue;
      unknown[count] = slot;
      nodes[count++] = members_[slot];
    }
    std::array<float, kBatch> d;
    distances_to(*graph_, metric_, graph_->vector(members_[a]), std::span(nodes).first(count), d.data());
    for (std::size_t i = 0; i < count; ++i) {
      const NodeId b = unknown[i];
      between_[a * stride_ + b] = between_[b * stride_ + a] = d[i];
      known_[a * stride_ + b] = known_[b * stride_ + a] = 1;
    }
  }

  float between(NodeId a, NodeId b) {
    const auto distance = [&] {
      return compute(metric_, graph_->vector(members_[a]), graph_->vector(members_[b]));
    };
    if (stride_ == 0) return distance();
    const std::size_t ab = a * stride_ + b;
    if (!known_[ab]) {
      const std::size_t ba = b * stride_ + a;
      between_[ab] = between_[ba] = distance();
      known_[ab] = known_[ba] = 1;
    }
    return between_[ab];
  }

  const HnswGraph* graph_ = nullptr;
  Metric metric_ = Metric::L2;
  std::uint64_t node_ = 0;
  NodeList members_;            // slot -> node
  std::vector<float> to_node_;  // slot -> distance of the list's node to the member
  std::size_t stride_ = 0;      // pair distances kept: between_[a * stride_ + b], when known_
  std::vector<float> between_;
  std::vector<std::uint8_t> known_;
};

// Work lists of one thread's replays.
struct ReplayScratch {
  MemberDistances distances;
  PruneScratch prune;
  NodeList slots;
};

// Replays one list through a window of `commits` plans whose first node is `first_node`: every reverse
// link appended in commit order and pruned as the linking step prunes, and every flush that finds the
// list waiting over its bound.
ReplayedList replay_list(const HnswIndex& index, const ListReplay& replay, std::uint64_t first_node,
                         std::uint64_t commits, const BatchInsertion::FlushCounter& flush,
                         ReplayScratch& scratch) {
  const HnswGraph& graph = index.graph();
  const std::uint64_t max_links = graph.max_links(replay.layer);
  const bool heuristic = index.heuristic_on(replay.layer);
  MemberDistances& distances = scratch.distances;
  NodeList& slots = scratch.slots;
  distances.start(graph, index.metric(), replay.node, graph.links(replay.layer, replay.node),
                  replay.links.size(), slots);
  std::uint16_t tag = graph.links_tag(replay.layer, replay.node);
  const auto prune = [&] { tag = prune_with(distances, slots, tag, max_links, heuristic, scratch.prune); };
  bool recorded = replay.recorded;
  // A flush after one of the commits [from, to).
  const auto flush_between = [&](std::uint64_t from, std::uint64_t to) {
    if (!recorded || flush.next_flush(from) >= to) return;
    if (slots.size() > max_links) prune();
    recorded = false;
  };
  std::uint64_t since = 0;
  for (const ReverseLink& link : replay.links) {
    flush_between(since, link.commit);
    slots.push_back(distances.join(static_cast<NodeId>(first_node + link.commit)));
    switch (index.after_append(slots.size(), max_links)) {
      case HnswIndex::GrownList::kKeep:
        break;
      case HnswIndex::GrownList::kRecord:
        recorded = true;
        break;
      case HnswIndex::GrownList::kPrune:
        prune();
        break;
    }
    since = link.commit;
  }
  flush_between(since, commits);
  ReplayedList out{NodeList(slots.size()), tag, recorded};
  for (std::size_t i = 0; i < slots.size(); ++i) out.list[i] = distances.member(slots[i]);
  return out;
}

}  // namespace

void BatchInsertion::insert_planned(HnswIndex& index, const BatchItems& items, Commit commit,
                                    std::uint64_t least_snapshot) {
  FlushCounter flush;
  const std::size_t n = items.size();
  std::size_t start = 0;
  // Too small a graph to plan a window against: insert one by one until it has grown enough.
  const std::uint64_t least_nodes = std::max<std::uint64_t>(least_snapshot, 1);
  for (; start < n && index.graph_.node_count() < least_nodes; ++start) {
    insert_one(index, items, start);
    flush.advance(index);
  }
  for (std::size_t begin = start; begin < n; begin += kWindow) {
    const std::size_t end = std::min(begin + kWindow, n);
    std::vector<PlannedInsertion> plans = plan_window(index, items, begin, end);
    switch (commit) {
      case Commit::kSequential:
        commit_sequential(index, items, plans, flush);
        break;
      case Commit::kPlanByPlan:
        commit_plan_by_plan(index, items, plans, flush);
        break;
      case Commit::kParallel:
        commit_parallel(index, items, plans, flush);
        break;
    }
  }
}

std::vector<PlannedInsertion> BatchInsertion::plan_window(const HnswIndex& index, const BatchItems& items,
                                                          std::size_t begin, std::size_t end) {
  const std::uint64_t snapshot_top = index.graph_.max_level();
  // Every plan reads the same snapshot, so the whole window goes to the pool in one run, a position at
  // a time: plans differ widely in cost, and no thread waits for another before the window's end.
  std::vector<PlannedInsertion> plans(end - begin);
  norvu_core::parallel_for(
      end - begin, [&](std::size_t i) { plans[i] = plan_insertion(index, items, begin + i, snapshot_top); });
  return plans;
}

PlannedInsertion BatchInsertion::plan_insertion(const HnswIndex& index, const BatchItems& items,
                                                std::size_t position, std::uint64_t snapshot_top) {
  const HnswGraph& graph = index.graph_;
  const std::span<const float> vector = items.row(position);
  const std::uint64_t level = items.levels[position];
  const auto entry = graph.entry_point();
  if (!entry) norvu_core::fault("entry_point must be set when snapshot graph is non-empty");
  std::uint64_t ep = *entry;
  for (std::uint64_t layer = snapshot_top; layer > level; --layer) {
    ep = greedy_descent(graph, vector, ep, layer, index.metric_).node;
  }
  PlannedInsertion plan{{}, position, level};
  std::vector<Candidate> work;
  plan.layers.reserve(std::min(snapshot_top, level) + 1);
  for (std::uint64_t layer = std::min(snapshot_top, level) + 1; layer-- > 0;) {
    const auto candidates = beam_search_with_scratch(graph, vector, ep, index.insertion_ef(layer), layer,
                                                     index.metric_, thread_search_scratch());
    if (!candidates.empty()) ep = candidates.front().node;
    NodeList selected;
    const std::uint16_t tag = index.select_neighbors(candidates, layer, selected, work);
    plan.layers.push_back({layer, std::move(selected), tag});
  }
  return plan;
}

void BatchInsertion::commit_sequential(HnswIndex& index, const BatchItems& items,
                                       const std::vector<PlannedInsertion>& plans, FlushCounter& flush) {
  // Plans are committed up to the first that raises the top layer; the later ones miss the new top, so
  // their items go in afresh.
  const std::uint64_t snapshot_top = index.graph_.max_level();
  const auto raising = std::find_if(plans.begin(), plans.end(),
                                    [&](const PlannedInsertion& plan) { return plan.level > snapshot_top; });
  const std::size_t committed = raising == plans.end() ? plans.size() : raising - plans.begin() + 1;
  replay_commits(index, items, std::span(plans).first(committed), flush);
  for (const PlannedInsertion& plan : std::span(plans).subspan(committed)) {
    insert_one(index, items, plan.index);
    flush.advance(index);
  }
}

void BatchInsertion::commit_plan_by_plan(HnswIndex& index, const BatchItems& items,
                                         std::vector<PlannedInsertion>& plans, FlushCounter& flush) {
  const std::uint64_t snapshot_top = index.graph_.max_level();
  // Once the top layer has changed, the remaining plans miss the new top: their items go in afresh.
  bool fresh = false;
  for (PlannedInsertion& plan : plans) {
    fresh = fresh || index.graph_.max_level() != snapshot_top;
    if (fresh) {
      insert_one(index, items, plan.index);
    } else {
      commit_planned(index, items, plan);
    }
    plan = {};
    flush.advance(index);
  }
}

void BatchInsertion::commit_planned(HnswIndex& index, const BatchItems& items, const PlannedInsertion& plan) {
  HnswGraph& graph = index.graph_;
  const std::uint64_t node = graph.append_node(items.ids[plan.index], items.row(plan.index), plan.level);
  for (const auto& [layer, selected, tag] : plan.layers) {
    index.wire_selected_for_layer(node, layer, graph.max_links(layer), selected, tag);
  }
  if (plan.level > graph.max_level()) graph.set_entry_point(node, plan.level);
}

void BatchInsertion::replay_commits(HnswIndex& index, const BatchItems& items,
                                    std::span<const PlannedInsertion> plans, FlushCounter& flush) {
  HnswGraph& graph = index.graph_;
  const std::uint64_t first_node = graph.node_count();
  // The new nodes with their own lists, and their links back grouped by layer.
  std::vector<std::vector<ReverseLink>> links(graph.layer_count());
  for (std::uint64_t commit = 0; commit < plans.size(); ++commit) {
    const PlannedInsertion& plan = plans[commit];
    const std::uint64_t node = graph.append_node(items.ids[plan.index], items.row(plan.index), plan.level);
    for (const auto& [layer, selected, tag] : plan.layers) {
      for (const NodeId nb : selected) {
        norvu_core::fault_unless(nb < first_node, "a plan links only to nodes of its snapshot");
        if (graph.has_list(layer, nb)) links[layer].push_back({nb, commit});
      }
      graph.set_links(layer, node, selected, tag);
    }
    if (plan.level > graph.max_level()) graph.set_entry_point(node, plan.level);
  }
  // Every touched or waiting list replayed on the pool, then written back here.
  const std::vector<ListReplay> lists = lists_to_replay(links, first_node, index.deferred_prunes_);
  std::vector<ReplayedList> replayed(lists.size());
  norvu_core::parallel_for_with_scratch(
      lists.size(), [] { return ReplayScratch{}; },
      [&](std::size_t i, ReplayScratch& scratch) {
        replayed[i] = replay_list(index, lists[i], first_node, plans.size(), flush, scratch);
      },
      kListGrain);
  for (NodeSet& waiting : index.deferred_prunes_) waiting.clear();
  for (std::size_t i = 0; i < lists.size(); ++i) {
    graph.set_links(lists[i].layer, lists[i].node, replayed[i].list, replayed[i].tag);
    if (!replayed[i].recorded) continue;
    if (index.deferred_prunes_.size() <= lists[i].layer) index.deferred_prunes_.resize(lists[i].layer + 1);
    index.deferred_prunes_[lists[i].layer].insert(lists[i].node);
  }
  flush.skip(plans.size());
}

void BatchInsertion::commit_parallel(HnswIndex& index, const BatchItems& items,
                                     const std::vector<PlannedInsertion>& plans, FlushCounter& flush) {
  HnswGraph& graph = index.graph_;
  const std::uint64_t snapshot_top = graph.max_level();
  std::uint64_t window_top = snapshot_top;
  std::uint64_t window_entry = graph.entry_point().value();
  std::vector<ReverseLinks> reverse(snapshot_top + 1);
  // Append pass: every new node gets its own lists; links back to existing nodes are gathered.
  for (const PlannedInsertion& plan : plans) {
    const std::uint64_t node = graph.append_node(items.ids[plan.index], items.row(plan.index), plan.level);
    for (const auto& [layer, selected, tag] : plan.layers) {
      graph.set_links(layer, node, selected, tag);
      for (const NodeId nb : selected) {
        if (nb < node) reverse[layer][nb].push_back(static_cast<NodeId>(node));
      }
    }
    if (plan.level > window_top) {
      window_top = plan.level;
      window_entry = node;
    }
    flush.advance(index);
  }
  // Merge pass, layer by layer: the touched lists are rebuilt in parallel, then written back here.
  for (std::uint64_t layer = 0; layer <= snapshot_top; ++layer) {
    if (reverse[layer].empty()) continue;
    const std::vector<std::pair<std::uint64_t, NodeList>> pairs(
        std::make_move_iterator(reverse[layer].begin()), std::make_move_iterator(reverse[layer].end()));
    std::vector<NodeList> merged(pairs.size());
    norvu_core::parallel_for(
        pairs.size(),
        [&](std::size_t i) {
          merged[i] = merge_reverse_links(index, layer, pairs[i].first, pairs[i].second);
        },
        kListGrain);
    for (std::size_t i = 0; i < pairs.size(); ++i) graph.set_links(layer, pairs[i].first, merged[i]);
  }
  graph.set_entry_point(window_entry, window_top);
}

NodeList BatchInsertion::merge_reverse_links(const HnswIndex& index, std::uint64_t layer, std::uint64_t nb,
                                             std::span<const NodeId> added) {
  const HnswGraph& graph = index.graph_;
  const Links old = graph.links(layer, nb);
  NodeList merged;
  merged.reserve(old.size() + added.size());
  merged.assign(old.begin(), old.end());
  merged.insert(merged.end(), added.begin(), added.end());
  const std::uint64_t max_links = graph.max_links(layer);
  if (merged.size() <= max_links) return merged;
  PruneScratch scratch;
  index.prune_list(nb, merged, graph.links_tag(layer, nb), max_links, index.heuristic_on(layer), scratch);
  return merged;
}

}  // namespace norvu_hnsw
