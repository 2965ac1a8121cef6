// End-to-end check of the ranking: nDCG@10 and recall@100 of the engine (k1 1.5, b 0.75, title + " " +
// text) on the relevance-judged data sets, beside the reference figures computed independently for
// this system's ranking. A correct engine reproduces them.
#include <cmath>
#include <cstdio>
#include <set>

#include "ir_data.h"
#include "norvu_ir/search/engine.h"

namespace {

// Means over the judged queries of one data set.
struct Figures {
  double ndcg10;
  double recall100;
};

// Queries with no entry in the relevance judgments are skipped, so `judged` counts only the judged
// queries. A hit is any judged document in the top 100, whatever its grade. Gain is taken only
// from the top 10.
Figures evaluate(const std::string& set) {
  const auto engine = norvu_ir::NorvuSearch(
      norvu_ir::DocumentCorpus::from_documents(norvu_bench::load_documents(set)), {1.5f, 0.75f});
  const auto qrels = norvu_bench::load_qrels(set);
  double ndcg_sum = 0;
  double recall_sum = 0;
  std::size_t judged = 0;
  for (const auto& query : norvu_bench::load_queries(set)) {
    const auto found = qrels.find(query.id);
    if (found == qrels.end()) continue;
    const auto& relevant = found->second;
    const auto results = engine.search(query.text, 100);
    double dcg = 0;
    std::size_t hits = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
      const auto rel = relevant.find(results[i].document.id());
      if (rel == relevant.end()) continue;
      ++hits;
      // The graded gain is discounted by log2(rank + 2). Rank 0 divides by 1 and rank 1 by about
      // 1.585, so grade 2 at rank 1 adds about 1.26.
      if (i < 10) dcg += rel->second / std::log2(static_cast<double>(i) + 2);
    }
    // The ideal DCG takes the grades in falling order with the same discounts, so a perfect
    // ranking scores 1. For example, grades {2, 1} give 2/1 + 1/1.585 ≈ 2.63.
    std::multiset<int, std::greater<>> ideal;
    for (const auto& [doc, rel] : relevant) ideal.insert(rel);
    double idcg = 0;
    std::size_t i = 0;
    for (auto it = ideal.begin(); it != ideal.end() && i < 10; ++it, ++i)
      idcg += *it / std::log2(static_cast<double>(i) + 2);
    ndcg_sum += dcg / idcg;
    // The denominator counts every judged document of the query, including those with grade 0.
    recall_sum += static_cast<double>(hits) / static_cast<double>(relevant.size());
    ++judged;
  }
  return {ndcg_sum / static_cast<double>(judged), recall_sum / static_cast<double>(judged)};
}

}  // namespace

int main() {
  struct Reference {
    const char* set;
    Figures figures;
  };
  const Reference references[] = {{"scifact", {0.6696, 0.8859}},
                                  {"nfcorpus", {0.3138, 0.2358}},
                                  {"cranfield", {0.3555, 0.7108}},
                                  {"npl", {0.3504, 0.4655}}};
  std::printf("| data set | nDCG@10 | reference | recall@100 | reference |\n|---|---|---|---|---|\n");
  int failures = 0;
  for (const Reference& r : references) {
    const Figures f = evaluate(r.set);
    // The tolerance is half a unit in the fourth decimal, the precision the references are given
    // to. A figure that prints the same as its reference to four places passes.
    const bool same =
        std::fabs(f.ndcg10 - r.figures.ndcg10) < 5e-5 && std::fabs(f.recall100 - r.figures.recall100) < 5e-5;
    failures += !same;
    std::printf("| %s | %.4f | %.4f | %.4f | %.4f |%s\n", r.set, f.ndcg10, r.figures.ndcg10, f.recall100,
                r.figures.recall100, same ? "" : " MISMATCH");
  }
  // A non-zero exit when any data set mismatches lets a script catch ranking changes.
  return failures == 0 ? 0 : 1;
}
