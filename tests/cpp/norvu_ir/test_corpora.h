// Corpora and an independent BM25 reference shared by the text engine's tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "norvu_ir/bm25/params.h"
#include "norvu_ir/document.h"
#include "norvu_ir/text/tokenizer.h"

namespace norvu_ir::testing {

// A corpus from (id, title, content) rows, in order.
inline DocumentCorpus corpus_of(const std::vector<std::vector<std::string>>& rows) {
  DocumentCorpus corpus;
  for (const auto& row : rows) corpus.add(Document(row.at(0), row.at(1), row.at(2)));
  return corpus;
}

// A small vocabulary drawn with a skew, so that terms repeat within and across documents, scores tie,
// and some documents hold only stop words or nothing at all.
inline std::vector<std::string> random_texts(std::size_t count, std::uint32_t seed) {
  static const char* const kWords[] = {"alpha", "beta",  "gamma", "delta", "the", "and", "Omega",
                                       "pi",    "rho",   "sigma", "tau",   "a",   "of",  "Zeta9",
                                       "eta",   "theta", "iota",  "kappa", "mu",  "nu"};
  std::mt19937 rng(seed);
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < count; ++i) {
    std::string text;
    const std::size_t words = rng() % 12;
    for (std::size_t w = 0; w < words; ++w) {
      const std::size_t pick = std::min<std::size_t>(rng() % 20, rng() % 20);  // skewed to the front
      text += kWords[pick];
      text += (rng() % 5 == 0) ? ", " : " ";
    }
    texts.push_back(text);
  }
  return texts;
}

inline DocumentCorpus random_corpus(std::size_t count, std::uint32_t seed) {
  const std::vector<std::string> titles = random_texts(count, seed);
  const std::vector<std::string> contents = random_texts(count, seed + 1);
  DocumentCorpus corpus;
  for (std::size_t i = 0; i < count; ++i) {
    std::string id = std::to_string(i % 97);  // ids repeat
    id.insert(id.begin(), 'd');
    corpus.add(Document(id, titles[i], contents[i]));
  }
  return corpus;
}

// BM25 computed from scratch in 32-bit floats, step by step in the order the engine must follow.
class ReferenceBM25 {
 public:
  ReferenceBM25(const DocumentCorpus& corpus, BM25Params params) : params_(params) {
    std::uint64_t total = 0;
    for (const Document& document : corpus.documents()) {
      std::map<std::string, std::uint32_t> counts;
      const auto terms = text::preprocess_text(document.full_text());
      for (const auto& term : terms) ++counts[term];
      for (const auto& [term, count] : counts) ++df_[term];
      lengths_.push_back(static_cast<std::uint32_t>(terms.size()));
      total += terms.size();
      counts_.push_back(std::move(counts));
    }
    const float n = static_cast<float>(lengths_.size());
    avg_ = lengths_.empty() ? 0.0f : static_cast<float>(total) / n;
    for (const auto& [term, df] : df_) {
      const float d = static_cast<float>(df);
      float a = n - d;
      a = a + 0.5f;
      const float q = a / (d + 0.5f);
      idf_[term] = logf(q + 1.0f);
    }
  }

  float idf(const std::string& term) const { return idf_.contains(term) ? idf_.at(term) : 0.0f; }

  // The contribution of one occurrence of `term` to document `doc`.
  float contribution(const std::string& term, std::size_t doc) const {
    const auto found = counts_.at(doc).find(term);
    if (found == counts_.at(doc).end() || idf(term) == 0.0f) return 0.0f;
    float l = static_cast<float>(lengths_[doc]) / avg_;
    l = l * params_.b;
    l = l + (1.0f - params_.b);
    const float k = l * params_.k1;
    const float t = static_cast<float>(found->second);
    const float numerator = idf(term) * ((1.0f + params_.k1) * t);
    return numerator / (t + k);
  }

  float score(const std::vector<std::string>& terms, std::size_t doc) const {
    if (lengths_[doc] == 0) return 0.0f;
    float sum = 0.0f;
    for (const auto& term : terms) {
      if (counts_.at(doc).contains(term) && idf(term) != 0.0f) sum += contribution(term, doc);
    }
    return sum;
  }

  // Every document holding a query term, best first by a stable sort of the ascending positions.
  std::vector<std::pair<std::uint64_t, float>> ranking(const std::vector<std::string>& terms) const {
    std::vector<std::pair<std::uint64_t, float>> ranked;
    for (std::size_t doc = 0; doc < counts_.size(); ++doc) {
      const bool holds = std::any_of(terms.begin(), terms.end(),
                                     [&](const std::string& t) { return counts_[doc].contains(t); });
      if (holds) ranked.emplace_back(doc, score(terms, doc));
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return ranked;
  }

  std::uint32_t length(std::size_t doc) const { return lengths_.at(doc); }
  float avg_doc_length() const { return avg_; }
  std::size_t num_terms() const { return df_.size(); }

 private:
  BM25Params params_;
  std::vector<std::map<std::string, std::uint32_t>> counts_;
  std::vector<std::uint32_t> lengths_;
  std::map<std::string, std::uint64_t> df_;
  std::map<std::string, float> idf_;
  float avg_ = 0.0f;
};

// Queries over the random corpora's vocabulary, including repeats, stop words and unknown words.
inline const std::vector<std::string>& test_queries() {
  static const std::vector<std::string> queries = {"alpha",
                                                   "beta gamma",
                                                   "alpha alpha beta",
                                                   "The OMEGA of pi",
                                                   "zeta9 rho rho sigma",
                                                   "unknown words",
                                                   "nu mu kappa iota theta eta",
                                                   "delta, delta; DELTA",
                                                   "tau",
                                                   "gamma beta alpha"};
  return queries;
}

}  // namespace norvu_ir::testing
