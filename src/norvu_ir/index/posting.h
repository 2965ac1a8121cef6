// The inverted index: for every term, the documents holding it and how often, its inverse document
// frequency, and every document's length in terms. Built once from a corpus, read-only afterwards, so
// any number of threads may read one index at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norvu_ir/document.h"
#include "norvu_ir/index/term_table.h"

namespace norvu_ir {

// One document holding a term: its position in the corpus and the term's occurrences there (>= 1).
struct Posting {
  std::uint32_t doc;
  std::uint32_t count;
};

// A term's entry: its postings, sorted by ascending document position, and its idf (>= 0).
struct PostingList {
  std::span<const Posting> postings;
  float idf;

  // The term's occurrences in document `doc`; 0 when it holds none.
  std::uint32_t count_of(std::uint64_t doc) const;
};

class InvertedIndex {
 public:
  // Indexes the title and content of every document, in list order (positions 0, 1, ...).
  // idf = logf(1 + (N - df + 0.5) / (df + 0.5)) in 32-bit floats; the average length is the total of
  // the lengths over N, or 0 for an empty corpus.
  static InvertedIndex build(const DocumentCorpus& corpus);

  // The union of the postings of the known terms among `terms`, each position once, ascending.
  std::vector<std::uint64_t> get_candidate_documents(std::span<const std::string> terms) const;

  // The entry of `term` (exact text), or none when no document holds it. Valid as long as the index.
  std::optional<PostingList> find(std::string_view term) const;

  // Number of distinct terms.
  std::size_t num_terms() const { return idf_.size(); }
  std::uint64_t num_documents() const { return doc_lengths_.size(); }
  // Terms per document after stop-word removal, by position; size num_documents().
  std::span<const std::uint32_t> doc_lengths() const { return doc_lengths_; }
  float avg_doc_length() const { return avg_doc_length_; }

 private:
  TermTable terms_;
  std::vector<float> idf_;              // by term id
  std::vector<std::uint64_t> offsets_;  // term t's postings are postings_[offsets_[t], offsets_[t + 1])
  std::vector<Posting> postings_;       // every term's postings, one term after another
  std::vector<std::uint32_t> doc_lengths_;
  float avg_doc_length_ = 0.0f;
};

}  // namespace norvu_ir
