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

InvertedIndex InvertedIndex::build(const DocumentCorpus& corpus) {
  const std::size_t n = corpus.len();
  norvu_core::fault_unless(n <= std::numeric_limits<std::uint32_t>::max(),
                           "a corpus holds at most 2^32 - 1 documents");
  InvertedIndex index;
  index.doc_lengths_.reserve(n);
  std::vector<std::vector<Posting>> lists;  // by term id, each sorted by position as documents come in order
  std::uint64_t total_length = 0;

  for (std::uint32_t doc = 0; doc < n; ++doc) {
    std::uint64_t length = 0;
    auto add_term = [&](std::string_view term) {
      ++length;
      const std::uint32_t term_id = index.terms_.intern(term);
      if (term_id == lists.size()) lists.emplace_back();
      std::vector<Posting>& list = lists[term_id];
      if (!list.empty() && list.back().doc == doc) {
        ++list.back().count;
      } else {
        list.push_back({doc, 1});
      }
    };
    // Title and content are analysed apart: the joining space of the full text ends any word.
    const Document& document = corpus.documents()[doc];
    text::for_each_term(document.title(), add_term);
    text::for_each_term(document.content(), add_term);
    const auto length32 = static_cast<std::uint32_t>(length);
    index.doc_lengths_.push_back(length32);
    total_length += length32;
  }

  const float num_docs = static_cast<float>(n);
  index.idf_.reserve(lists.size());
  index.offsets_.reserve(lists.size() + 1);
  index.offsets_.push_back(0);
  std::size_t total_postings = 0;
  for (const auto& list : lists) total_postings += list.size();
  index.postings_.reserve(total_postings);
  for (auto& list : lists) {
    index.idf_.push_back(inverse_document_frequency(num_docs, static_cast<float>(list.size())));
    index.postings_.insert(index.postings_.end(), list.begin(), list.end());
    index.offsets_.push_back(index.postings_.size());
    std::vector<Posting>().swap(list);
  }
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
