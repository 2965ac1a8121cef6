// What the index file's fuzz target does with one input, shared with the regression test that replays
// the seeds and the kept crashers: load the bytes as a file, then use the loaded index in every way and
// check what must hold. A broken property aborts with a message; a fault of the engine escapes as
// norvu_core::Fault, which the fuzzer also reports.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "norvu_hnsw/batch_insert.h"
#include "norvu_hnsw/index.h"

namespace norvu_hnsw::fuzzing {

[[noreturn]] inline void broken(const std::string& what) {
  std::fprintf(stderr, "index file property broken: %s\n", what.c_str());
  std::abort();
}

// An anonymous in-memory file; path() names it for open(2).
class MemoryFile {
 public:
  MemoryFile() : fd_(memfd_create("norvu-index", MFD_CLOEXEC)) {
    if (fd_ < 0) broken("memfd_create failed");
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() { close(fd_); }

  void write_all(std::span<const std::uint8_t> bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t put = write(fd_, bytes.data() + done, bytes.size() - done);
      if (put <= 0) broken("writing the memory file failed");
      done += static_cast<std::size_t>(put);
    }
  }
  std::size_t size() const { return static_cast<std::size_t>(lseek(fd_, 0, SEEK_END)); }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

// Vectors of more floats than this are not built for queries and insertions.
inline constexpr std::uint64_t kLargestExercisedDim = 1 << 16;

inline void expect_same_fields(const HnswIndex& a, const HnswIndex& b) {
  const GraphFields& x = a.graph().fields();
  const GraphFields& y = b.graph().fields();
  const bool same =
      x.dim == y.dim && x.m == y.m && x.m_max0 == y.m_max0 && x.ef_construction == y.ef_construction &&
      x.max_elements == y.max_elements && x.vectors.size() == y.vectors.size() && x.ids == y.ids &&
      x.id_to_index == y.id_to_index && x.layers == y.layers && x.entry_point == y.entry_point &&
      x.max_level == y.max_level && x.node_count == y.node_count && a.metric() == b.metric() &&
      a.ef_search() == b.ef_search() && a.use_heuristic() == b.use_heuristic();
  if (!same) broken("a saved and reloaded index differs from the loaded one");
}

// A folder of the system's temporary folder for the files saved by name, made on first use and removed
// with what it holds when the process ends.
class ScratchFolder {
 public:
  static const ScratchFolder& get() {
    static const ScratchFolder folder;
    return folder;
  }
  std::string file(const char* name) const { return path_ + "/" + name; }

 private:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "norvu-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) broken("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  std::string path_;
};

inline HnswIndex load_saved(const std::string& path) {
  auto loaded = HnswIndex::load(path);
  if (!loaded) broken("a saved index does not load: " + loaded.error().message());
  return std::move(*loaded);
}

// Saving the loaded index writes a file that loads as the same index and is no longer than the input
// (only trailing bytes are dropped): written in place through a descriptor's link, and by name, where
// it replaces the file of the previous input and must leave nothing else in the folder.
inline void check_round_trip(const HnswIndex& index, std::size_t input_size) {
  MemoryFile saved;
  if (auto written = index.save(saved.path()); !written) broken("save failed: " + written.error().message());
  if (saved.size() > input_size) broken("the saved file is longer than the loaded one");
  expect_same_fields(index, load_saved(saved.path()));

  const ScratchFolder& folder = ScratchFolder::get();
  const std::string named = folder.file("index.bin");
  if (auto written = index.save(named); !written) broken("save by name failed: " + written.error().message());
  if (std::filesystem::file_size(named) != saved.size()) broken("the two saves wrote different sizes");
  expect_same_fields(index, load_saved(named));
  const auto entries = std::distance(std::filesystem::directory_iterator(folder.file("")), {});
  if (entries != 1) broken("a save left another file beside the index file");
}

inline void check_search(const HnswIndex& index, std::span<const float> query, std::uint64_t k) {
  auto found = index.search_ef(query, k, index.ef_search());
  if (index.is_empty()) {
    if (found || found.error().kind() != HnswError::Kind::EmptyIndex) broken("search of an empty index");
    return;
  }
  if (!found) broken("search failed: " + found.error().message());
  if (found->size() > k) broken("search returned more than k hits");
  for (std::size_t i = 0; i < found->size(); ++i) {
    if ((*found)[i].rank != i + 1 || !index.contains((*found)[i].id)) broken("search returned a bad hit");
  }
}

// Sets an environment switch for the lifetime of the scope, then restores it.
class SwitchScope {
 public:
  SwitchScope(const char* name, bool on) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, on ? "1" : "0", 1);
  }
  SwitchScope(const SwitchScope&) = delete;
  SwitchScope& operator=(const SwitchScope&) = delete;
  ~SwitchScope() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline bool has_any(const HnswIndex& index, const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    if (index.contains(id)) return true;
  }
  return false;
}

// Rows near `base`: row i is base with i added to every component.
inline std::vector<float> rows_near(std::span<const float> base, std::size_t count) {
  std::vector<float> rows;
  for (std::size_t i = 0; i < count; ++i) {
    for (const float x : base) rows.push_back(x + static_cast<float>(i));
  }
  return rows;
}

// Batch insertion item by item (with deferred pruning when `variant`), batch search, and a planned
// window committed against the loaded graph (in parallel when `variant`).
inline void check_batches(HnswIndex& index, std::span<const float> base, bool variant) {
  const std::vector<std::string> ids = {"fuzz: batch 0", "fuzz: batch 1", "fuzz: batch 2"};
  if (has_any(index, ids)) return;
  const std::vector<float> rows = rows_near(base, ids.size());
  const bool room = index.graph().max_elements() - index.len() >= ids.size();
  {
    const SwitchScope defer("NORVU_HNSW_DEFER_PRUNE", variant);
    if (index.add_batch(ids, rows).has_value() != room) broken("a batch insertion failed or overfilled");
  }
  if (auto found = index.search_batch(rows, 4); !index.is_empty()) {
    if (!found || found->size() != ids.size()) broken("a batch search failed");
    for (const auto& hits : *found) {
      if (hits.size() > 4) broken("a batch search returned more than k hits");
    }
  }

  const std::vector<std::string> planned_ids = {"fuzz: planned 0", "fuzz: planned 1"};
  const std::vector<std::uint64_t> levels = {0, 2};
  if (index.is_empty() || has_any(index, planned_ids) ||
      index.graph().max_elements() - index.len() < planned_ids.size()) {
    return;
  }
  std::vector<float> planned_rows = rows_near(base, planned_ids.size());
  if (index.metric() == Metric::Cosine) {
    for (std::size_t i = 0; i < planned_ids.size(); ++i) {
      normalize_f32(std::span(planned_rows).subspan(i * base.size(), base.size()));
    }
  }
  const BatchItems items{planned_ids, planned_rows, levels, index.graph().dim()};
  BatchInsertion::insert_planned(index, items, variant ? Commit::kParallel : Commit::kSequential, 0);
  if (!index.contains(planned_ids[0]) || !index.contains(planned_ids[1])) broken("a planned window was lost");
}

// Queries, insertions (new, duplicate, wrong length), queries again, then the batch operations.
inline void check_operations(HnswIndex& index, bool variant) {
  const std::uint64_t dim = index.graph().dim();
  const std::vector<float> too_short(dim > 1 ? 1 : 2, 0.5f);
  if (index.search_ef(too_short, 3, 8).has_value()) broken("a query of the wrong length was answered");
  if (dim > kLargestExercisedDim) return;
  std::vector<float> query(dim, 0.25f);
  if (!index.is_empty()) query.assign(index.graph().vector(0).begin(), index.graph().vector(0).end());
  check_search(index, query, 5);
  const std::string fresh = "fuzz: a fresh id";
  if (index.contains(fresh)) return;
  const bool full = index.len() >= index.graph().max_elements();
  auto added = index.add(fresh, query);
  if (full != !added) broken("an insertion into a loaded index failed or overfilled it");
  if (!index.is_empty()) {
    // Fullness is reported before a duplicate id, and the insertion above may have filled the index.
    const auto expected = index.len() >= index.graph().max_elements() ? HnswError::Kind::IndexFull
                                                                      : HnswError::Kind::DuplicateId;
    auto again = index.add(index.graph().id(0), query);
    if (again || again.error().kind() != expected) broken("a second insertion of an id was not refused");
  }
  check_search(index, query, 10);
  check_batches(index, query, variant);
}

// The whole exercise for one input.
inline void exercise_index_file(std::span<const std::uint8_t> bytes) {
  MemoryFile file;
  file.write_all(bytes);
  auto loaded = HnswIndex::load(file.path());
  if (!loaded) {
    if (loaded.error().kind() != HnswError::Kind::Serialization)
      broken("load failed with " + loaded.error().message());
    return;
  }
  check_round_trip(*loaded, bytes.size());
  check_operations(*loaded, bytes.size() % 2 == 1);
}

}  // namespace norvu_hnsw::fuzzing
