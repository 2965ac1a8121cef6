// Speed of the text engine beside Xapian (BM25, k1 1.5, b 0.75, fed the same terms), top-10:
// index build in documents/s on one thread, queries/s on one thread, and batch queries/s on the whole
// worker pool with its speed-up over one thread. Two workloads: WordNet's 117,659 glosses with the 362
// AOL queries, and a generated corpus of 1,000,000 documents whose words follow Zipf's law.
//
//   bench_ir_search [--docs N] [--skip-xapian] [--only wordnet|zipf] [--build-only]
//   N: size of the generated corpus (default 1000000); --build-only: index builds only, for profiling
#include <xapian.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ir_data.h"
#include "norvu_core/worker_pool.h"
#include "norvu_ir/search/engine.h"
#include "norvu_ir/text/tokenizer.h"
#include "norvu_parallel/parallel_search.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kTopK = 10;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU seconds of the calling thread: single-thread figures count the time the thread really ran, so
// that other processes on the machine do not distort them. Batches are timed by the wall clock.
double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs `pass` (which handles `items` items and returns the seconds it took) until at least
// `min_seconds` have been timed; items per second.
double rate(std::size_t items, double min_seconds, const std::function<double()>& pass) {
  std::size_t done = 0;
  double timed = 0;
  do {
    timed += pass();
    done += items;
  } while (timed < min_seconds);
  return static_cast<double>(done) / timed;
}

// Times `run` alone: whatever it returns is released after the clock has stopped.
template <class Run>
double timed(Run&& run) {
  const auto start = Clock::now();
  [[maybe_unused]] const auto result = run();
  return seconds_since(start);
}

struct Workload {
  std::string name;
  std::vector<norvu_ir::Document> documents;
  std::vector<std::string> queries;
};

struct Row {
  std::string workload;
  std::string engine;
  double build_docs_per_s;
  double single_queries_per_s;
  double batch_queries_per_s;
  double ceiling;  // machine_speedup() just before the batch was timed
};

// The speed-up the pool reaches right now on pure arithmetic, with no memory traffic: the ceiling for
// any batch on this machine at this moment (other processes take their share of the CPUs). Printed
// beside each batch figure as "pool ceiling now".
double machine_speedup() {
  auto work = [](std::size_t i) {
    float x = static_cast<float>(i);
    for (int k = 0; k < 20000; ++k) x = x * 0.999f + 1.0f;
    return x;
  };
  constexpr std::size_t kItems = 20000;
  std::vector<float> out(kItems);
  const double serial = rate(kItems, 1.0, [&] {
    return timed([&] {
      for (std::size_t i = 0; i < kItems; ++i) out[i] = work(i);
      return out[0];
    });
  });
  const double parallel = rate(kItems, 1.0, [&] {
    return timed([&] {
      norvu_core::parallel_for(kItems, [&](std::size_t i) { out[i] = work(i); });
      return out[0];
    });
  });
  return parallel / serial;
}

// The query list repeated to at least `count` queries, for batches large enough to time.
std::vector<std::string> repeated(const std::vector<std::string>& queries, std::size_t count) {
  std::vector<std::string> out;
  while (out.size() < count) out.insert(out.end(), queries.begin(), queries.end());
  return out;
}

Row measure_norvu(const Workload& w) {
  const auto corpus = norvu_ir::DocumentCorpus::from_documents(w.documents);
  const double start = thread_cpu_seconds();
  const norvu_parallel::NorvuSearchParallel searcher(corpus, {1.5f, 0.75f});
  const double build = static_cast<double>(w.documents.size()) / (thread_cpu_seconds() - start);
  const norvu_ir::NorvuSearch& engine = searcher.engine();

  const double single = rate(w.queries.size(), 2.0, [&] {
    const double start = thread_cpu_seconds();
    for (const std::string& q : w.queries) engine.search(q, kTopK);
    return thread_cpu_seconds() - start;
  });
  const std::vector<std::string> batch_texts = repeated(w.queries, 20000);
  const std::vector<std::string_view> batch(batch_texts.begin(), batch_texts.end());
  // The batch's results are released after the clock stops: the caller converts or keeps them.
  const double ceiling = machine_speedup();
  const double parallel =
      rate(batch.size(), 2.0, [&] { return timed([&] { return searcher.search_batch(batch, kTopK); }); });
  return {w.name, "norvu", build, single, parallel, ceiling};
}

// Xapian indexes the terms our text analysis gives, one posting per occurrence.
void xapian_index(const Workload& w, const std::string& path) {
  Xapian::WritableDatabase db(path, Xapian::DB_CREATE_OR_OVERWRITE);
  for (const norvu_ir::Document& d : w.documents) {
    Xapian::Document doc;
    norvu_ir::text::for_each_term(d.title(), [&](std::string_view t) { doc.add_term(std::string(t)); });
    norvu_ir::text::for_each_term(d.content(), [&](std::string_view t) { doc.add_term(std::string(t)); });
    db.add_document(doc);
  }
  db.commit();
}

std::size_t xapian_search(const Xapian::Database& db, const std::string& query) {
  const auto terms = norvu_ir::text::preprocess_text(query);
  if (terms.empty()) return 0;
  Xapian::Enquire enquire(db);
  enquire.set_query(Xapian::Query(Xapian::Query::OP_OR, terms.begin(), terms.end()));
  enquire.set_weighting_scheme(Xapian::BM25Weight(1.5, 0, 1, 0.75, 0.5));
  return enquire.get_mset(0, kTopK).size();
}

Row measure_xapian(const Workload& w) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("norvu_bench_xapian_" + w.name)).string();
  const double start = thread_cpu_seconds();
  xapian_index(w, path);
  const double build = static_cast<double>(w.documents.size()) / (thread_cpu_seconds() - start);

  const Xapian::Database db(path);
  const double single = rate(w.queries.size(), 2.0, [&] {
    const double start = thread_cpu_seconds();
    for (const std::string& q : w.queries) xapian_search(db, q);
    return thread_cpu_seconds() - start;
  });
  // One database handle per thread, the pool's thread count, queries handed out one by one.
  const std::vector<std::string> batch = repeated(w.queries, 20000);
  const double ceiling = machine_speedup();
  const double parallel = rate(batch.size(), 2.0, [&] {
    const auto start = Clock::now();
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < norvu_core::pool_size(); ++t) {
      threads.emplace_back([&] {
        const Xapian::Database local(path);
        for (std::size_t i; (i = next++) < batch.size();) xapian_search(local, batch[i]);
      });
    }
    for (std::thread& t : threads) t.join();
    return seconds_since(start);
  });
  std::filesystem::remove_all(path);
  return {w.name, "Xapian " XAPIAN_VERSION, build, single, parallel, ceiling};
}

Workload wordnet() {
  Workload w{"wordnet + querylog_aol", norvu_bench::load_documents("wordnet"), {}};
  for (const auto& q : norvu_bench::load_queries("querylog_aol")) w.queries.push_back(q.text);
  return w;
}

// Documents of 3 title words and 5 to 45 content words, and queries of 2 to 4 words, all drawn from a
// vocabulary of 200,000 words with Zipf's law (s = 1).
Workload zipf(std::size_t num_documents) {
  constexpr std::size_t kVocabulary = 200'000;
  std::vector<std::string> words;
  for (std::size_t r = 0; r < kVocabulary; ++r) {
    std::string word = "q";
    for (std::size_t v = r; v > 0; v /= 26) word.push_back(static_cast<char>('a' + v % 26));
    words.push_back(word);
  }
  std::vector<double> weights(kVocabulary);
  for (std::size_t r = 0; r < kVocabulary; ++r) weights[r] = 1.0 / static_cast<double>(r + 1);
  std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
  std::mt19937_64 rng(2024);
  auto text = [&](std::size_t count) {
    std::string t;
    for (std::size_t i = 0; i < count; ++i) t.append(words[pick(rng)]).push_back(' ');
    return t;
  };
  Workload w{"zipf " + std::to_string(num_documents / 1000) + "k docs", {}, {}};
  w.documents.reserve(num_documents);
  for (std::size_t i = 0; i < num_documents; ++i) {
    w.documents.emplace_back(std::to_string(i), text(3), text(5 + rng() % 41));
  }
  for (int i = 0; i < 1000; ++i) w.queries.push_back(text(2 + rng() % 3));
  return w;
}

void print(const std::vector<Row>& rows) {
  std::printf(
      "\n| workload | engine | build docs/s (1 thread) | queries/s (1 thread) | batch queries/s (%zu "
      "threads) "
      "| speed-up | pool ceiling now |\n",
      norvu_core::pool_size());
  std::printf("|---|---|---:|---:|---:|---:|---:|\n");
  for (const Row& r : rows) {
    std::printf("| %s | %s | %.0f | %.0f | %.0f | %.2fx | %.2fx |\n", r.workload.c_str(), r.engine.c_str(),
                r.build_docs_per_s, r.single_queries_per_s, r.batch_queries_per_s,
                r.batch_queries_per_s / r.single_queries_per_s, r.ceiling);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t zipf_docs = 1'000'000;
  bool with_xapian = true;
  std::string only;
  bool build_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--docs" && i + 1 < argc) zipf_docs = std::stoul(argv[++i]);
    if (arg == "--skip-xapian") with_xapian = false;
    if (arg == "--only" && i + 1 < argc) only = argv[++i];
    if (arg == "--build-only") build_only = true;
  }
  std::vector<Row> rows;
  const std::pair<std::string, std::function<Workload()>> workloads[] = {
      {"wordnet", wordnet}, {"zipf", [&] { return zipf(zipf_docs); }}};
  for (const auto& [name, make] : workloads) {
    if (!only.empty() && only != name) continue;
    const Workload w = make();
    if (build_only) {
      const double start = thread_cpu_seconds();
      for (int round = 0; round < 5; ++round)
        norvu_ir::NorvuSearch(norvu_ir::DocumentCorpus::from_documents(w.documents), {1.5f, 0.75f});
      std::printf("%s: build %.0f docs/s (corpus copies included)\n", name.c_str(),
                  5.0 * static_cast<double>(w.documents.size()) / (thread_cpu_seconds() - start));
      continue;
    }
    rows.push_back(measure_norvu(w));
    print(rows);
    if (with_xapian) {
      rows.push_back(measure_xapian(w));
      print(rows);
    }
  }
  return 0;
}
