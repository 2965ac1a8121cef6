#include <gtest/gtest.h>

#include <cmath>

#include "norvu_ir/index/posting.h"
#include "test_corpora.h"

namespace norvu_ir {
namespace {

using testing::corpus_of;

std::vector<std::pair<std::uint32_t, std::uint32_t>> postings_of(const InvertedIndex& index,
                                                                 std::string_view term) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  if (const auto list = index.find(term)) {
    for (const Posting& p : list->postings) out.emplace_back(p.doc, p.count);
  }
  return out;
}

TEST(InvertedIndex, SampleCorpus) {
  const InvertedIndex index = InvertedIndex::build(create_sample_corpus());
  EXPECT_EQ(index.num_terms(), 218u);
  EXPECT_EQ(index.num_documents(), 10u);
  const std::vector<std::uint32_t> lengths(index.doc_lengths().begin(), index.doc_lengths().end());
  EXPECT_EQ(lengths, (std::vector<std::uint32_t>{37, 35, 35, 37, 35, 37, 36, 38, 32, 38}));
  EXPECT_EQ(index.avg_doc_length(), 36.0f);

  EXPECT_EQ(postings_of(index, "category"),
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 2}, {3, 1}, {4, 1}, {9, 3}}));
  EXPECT_EQ(index.find("category")->idf, logf(6.5f / 4.5f + 1.0f));
  EXPECT_NEAR(index.find("category")->idf, 0.8938, 1e-4);
  EXPECT_TRUE(index.find("categories").has_value());
  EXPECT_FALSE(index.find("doc1").has_value());  // ids are not indexed
  EXPECT_FALSE(index.find("the").has_value());   // stop words are not indexed
  EXPECT_FALSE(index.find("Category").has_value());
}

TEST(InvertedIndex, EmptyCorpus) {
  const InvertedIndex index = InvertedIndex::build(DocumentCorpus());
  EXPECT_EQ(index.num_terms(), 0u);
  EXPECT_EQ(index.num_documents(), 0u);
  EXPECT_TRUE(index.doc_lengths().empty());
  EXPECT_EQ(index.avg_doc_length(), 0.0f);
  const std::vector<std::string> terms{"anything"};
  EXPECT_TRUE(index.get_candidate_documents(terms).empty());
}

TEST(InvertedIndex, DocumentsAndTheirLengths) {
  const InvertedIndex index = InvertedIndex::build(corpus_of({
      {"a", "The and of", "a an is"},   // stop words only: length 0, still a document
      {"b", "Kernel", "kernel trick"},  // a word in title and content counts twice
      {"c", "abc", "def"},              // the joining space ends the title's last word
      {"b", "", ""},                    // empty, with a repeated id
      {"b", "trick", ""},               // repeated id, indexed at its own position
  }));
  EXPECT_EQ(index.num_documents(), 5u);
  const std::vector<std::uint32_t> lengths(index.doc_lengths().begin(), index.doc_lengths().end());
  EXPECT_EQ(lengths, (std::vector<std::uint32_t>{0, 3, 2, 0, 1}));
  EXPECT_EQ(index.avg_doc_length(), 6.0f / 5.0f);
  EXPECT_EQ(postings_of(index, "kernel"), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 2}}));
  EXPECT_EQ(postings_of(index, "trick"),
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 1}, {4, 1}}));
  EXPECT_FALSE(index.find("abcdef").has_value());
  EXPECT_EQ(index.num_terms(), 4u);  // kernel, trick, abc, def
  EXPECT_EQ(index.find("kernel")->count_of(1), 2u);
  EXPECT_EQ(index.find("kernel")->count_of(2), 0u);
  EXPECT_EQ(index.find("kernel")->count_of(99), 0u);
}

// The index analyses title and content apart; that must give the terms of the joined full text, also
// where a word at the edge ends in a character that lower-cases into a word character.
TEST(InvertedIndex, TermsAreThoseOfTheFullText) {
  const DocumentCorpus corpus = corpus_of({
      {"0", "ab\u212A", "cd"},      // KELVIN SIGN ends the title: "abk"
      {"1", "\u212A", "\u212Ax"},   // "k", "kx"
      {"2", "x\u0130", "\u0130y"},  // CAPITAL I WITH DOT ABOVE: "xi", "i", "y"
      {"3", "Tail-", "-head"},
      {"4", "", "Only Content"},
      {"5", "Only Title", ""},
  });
  const InvertedIndex index = InvertedIndex::build(corpus);
  for (std::size_t doc = 0; doc < corpus.len(); ++doc) {
    const auto terms = text::preprocess_text(corpus.documents()[doc].full_text());
    EXPECT_EQ(index.doc_lengths()[doc], terms.size()) << doc;
    for (const std::string& term : terms) {
      ASSERT_TRUE(index.find(term).has_value()) << term;
      EXPECT_GT(index.find(term)->count_of(doc), 0u) << term;
    }
  }
  EXPECT_TRUE(index.find("abk").has_value());
  EXPECT_TRUE(index.find("kx").has_value());
}

TEST(InvertedIndex, InverseDocumentFrequency) {
  // N = 1: ln(1 + 0.5 / 1.5) = ln(4/3).
  EXPECT_NEAR(InvertedIndex::build(corpus_of({{"x", "solo", ""}})).find("solo")->idf, 0.2877, 1e-4);
  // N = 10, one document: ln(1 + 9.5 / 1.5); a term in every document still gets idf > 0.
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 10; ++i) rows.push_back({"d", i == 3 ? "rare common" : "common", ""});
  const InvertedIndex index = InvertedIndex::build(corpus_of(rows));
  EXPECT_NEAR(index.find("rare")->idf, 1.9924, 1e-4);
  EXPECT_EQ(index.find("common")->idf, logf(0.5f / 10.5f + 1.0f));
  EXPECT_GT(index.find("common")->idf, 0.0f);
}

TEST(InvertedIndex, MatchesTheReferenceOnARandomCorpus) {
  const DocumentCorpus corpus = testing::random_corpus(500, 11);
  const InvertedIndex index = InvertedIndex::build(corpus);
  const testing::ReferenceBM25 reference(corpus, {1.5f, 0.75f});
  EXPECT_EQ(index.num_terms(), reference.num_terms());
  EXPECT_EQ(index.avg_doc_length(), reference.avg_doc_length());
  for (std::size_t doc = 0; doc < corpus.len(); ++doc)
    ASSERT_EQ(index.doc_lengths()[doc], reference.length(doc));
  for (const char* term : {"alpha", "beta", "zeta9", "nu", "omega"}) {
    ASSERT_TRUE(index.find(term).has_value()) << term;
    EXPECT_EQ(index.find(term)->idf, reference.idf(term)) << term;
  }
}

TEST(InvertedIndex, CandidatesAreTheUnionOfKnownTermsInAscendingOrder) {
  const InvertedIndex index = InvertedIndex::build(corpus_of({{"0", "red fish", ""},
                                                              {"1", "blue", ""},
                                                              {"2", "red blue", ""},
                                                              {"3", "green", ""},
                                                              {"4", "fish", ""}}));
  struct Case {
    std::vector<std::string> terms;
    std::vector<std::uint64_t> expected;
  };
  const Case cases[] = {
      {{}, {}},
      {{"purple"}, {}},
      {{"fish", "red"}, {0, 2, 4}},
      {{"blue", "purple", "blue", "red"}, {0, 1, 2}},
      {{"green", "green"}, {3}},
  };
  for (const Case& c : cases) EXPECT_EQ(index.get_candidate_documents(c.terms), c.expected);
}

}  // namespace
}  // namespace norvu_ir
