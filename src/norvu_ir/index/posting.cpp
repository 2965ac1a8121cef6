#include "norvu_ir/index/posting.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "norvu_core/fault.h"
#include "norvu_ir/text/tokenizer.h"

namespace norvu_ir {
namespace {

// ln(1 + (N - df + 0.5) / (df + 0.5)), one rounded 32-bit operation per step, in this order.
float inverse_document_frequency(float n, float df) {
  float a = n - df;
  a = a + 0.5f;
  const float d = df + 0.5f;
  float q = a / d;
  q = q + 1.0f;
  return logf(q);
}

}  // namespace

std::uint32_t PostingList::count_of(std::uint64_t doc) const {
  const auto found = std::lower_bound(postings.begin(), postings.end(), doc,
                                      [](const Posting& p, std::uint64_t d) { return p.doc < d; });
  return found != postings.end() && found->doc == doc ? found->count : 0;
}

namespace {

// One term of one document with its occurrences there.
struct Occurrence {
  std::uint32_t term;
  std::uint32_t doc;
  std::uint32_t count;
};

// Counts each document's terms, in document order and within a document in order of first
// appearance; registers every new term in `terms` and appends each document's length to `lengths`.
std::vector<Occurrence> count_terms(const DocumentCorpus& corpus, TermTable& terms,
                                    std::vector<std::uint32_t>& lengths) {
  std::vector<Occurrence> occurrences;
  std::vector<std::uint32_t> counts;    // by term id: occurrences in the current document
  std::vector<std::uint32_t> distinct;  // the current document's term ids, first appearance first
  const std::vector<Document>& documents = corpus.documents();
  for (std::uint32_t doc = 0; doc < documents.size(); ++doc) {
    std::uint64_t length = 0;
    auto count = [&](std::string_view term) {
      ++length;
      const std::uint32_t id = terms.intern(term);
      if (id == counts.size()) counts.push_back(0);
      if (counts[id]++ == 0) distinct.push_back(id);
    };
    // Title and content are analysed apart: the joining space of the full text ends any word.
    text::for_each_term(documents[doc].title(), count);
    text::for_each_term(documents[doc].content(), count);
    for (const std::uint32_t id : distinct) {
      occurrences.push_back({id, doc, counts[id]});
      counts[id] = 0;
    }
    distinct.clear();
    lengths.push_back(static_cast<std::uint32_t>(length));
  }
  return occurrences;
}

}  // namespace

InvertedIndex InvertedIndex::build(const DocumentCorpus& corpus) {
  const std::size_t n = corpus.len();
  norvu_core::fault_unless(n <= std::numeric_limits<std::uint32_t>::max(),
                           "a corpus holds at most 2^32 - 1 documents");
  InvertedIndex index;
  index.doc_lengths_.reserve(n);
  const std::vector<Occurrence> occurrences = count_terms(corpus, index.terms_, index.doc_lengths_);
  const std::size_t num_terms = index.terms_.size();

  // Lay the postings out term after term: a count per term, its running sum, then one placing pass.
  // Occurrences come in document order, so every term's postings come out by ascending position.
  index.offsets_.assign(num_terms + 1, 0);
  for (const Occurrence& o : occurrences) ++index.offsets_[o.term + 1];
  for (std::size_t t = 0; t < num_terms; ++t) index.offsets_[t + 1] += index.offsets_[t];
  std::vector<std::uint64_t> next(index.offsets_.begin(), index.offsets_.end() - 1);
  index.postings_.resize(occurrences.size());
  for (const Occurrence& o : occurrences) index.postings_[next[o.term]++] = Posting{o.doc, o.count};

  const float num_docs = static_cast<float>(n);
  index.idf_.reserve(num_terms);
  for (std::size_t t = 0; t < num_terms; ++t) {
    const auto df = static_cast<float>(index.offsets_[t + 1] - index.offsets_[t]);
    index.idf_.push_back(inverse_document_frequency(num_docs, df));
  }
  std::uint64_t total_length = 0;
  for (const std::uint32_t length : index.doc_lengths_) total_length += length;
  index.avg_doc_length_ = n == 0 ? 0.0f : static_cast<float>(total_length) / num_docs;
  return index;
}

std::optional<PostingList> InvertedIndex::find(std::string_view term) const {
  const auto found = terms_.find(term);
  if (!found) return std::nullopt;
  const std::uint32_t t = *found;
  const std::span<const Posting> postings(postings_.data() + offsets_[t], offsets_[t + 1] - offsets_[t]);
  return PostingList{postings, idf_[t]};
}

std::vector<std::uint64_t> InvertedIndex::get_candidate_documents(std::span<const std::string> terms) const {
  std::vector<std::uint64_t> candidates;
  for (const std::string& term : terms) {
    if (const auto list = find(term)) {
      for (const Posting& p : list->postings) candidates.push_back(p.doc);
    }
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  return candidates;
}

}  // namespace norvu_ir
