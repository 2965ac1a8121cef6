/*
 * Tests BM25Scorer against testing::ReferenceBM25, requiring identical score bits and equal
 * per-term contributions for every document, query and parameter pair, as well as the text form of
 * BM25Params. Small corpora check repeated query terms, documents that are out of range or empty,
 * the length normalisation arithmetic, and that rank_documents and top_k keep candidate order for
 * equal scores. Degenerate parameters must still rank every candidate.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "norvu_ir/bm25/scorer.h"
#include "test_corpora.h"

namespace norvu_ir {
namespace {

using testing::corpus_of;
using Terms = std::vector<std::string>;

std::vector<std::uint64_t> positions_of(const std::vector<ScoredDocument>& scored) {
  std::vector<std::uint64_t> out;
  for (const ScoredDocument& s : scored) out.push_back(s.position);
  return out;
}

TEST(BM25Params, TextForm) {
  // Numbers take their shortest spelling (2, not 2.0), the sign of -0 is kept, and inf and NaN are
  // written out.
  EXPECT_EQ(to_string(BM25Params{1.5f, 0.75f}), "BM25(k1=1.5, b=0.75)");
  EXPECT_EQ(to_string(BM25Params{2.0f, 0.0f}), "BM25(k1=2, b=0)");
  EXPECT_EQ(to_string(BM25Params{1.2f, -0.0f}), "BM25(k1=1.2, b=-0)");
  EXPECT_EQ(to_string(BM25Params{std::numeric_limits<float>::infinity(), std::nanf("")}),
            "BM25(k1=inf, b=NaN)");
}

// Every score and explanation of every document, for several parameter pairs, bit for bit.
TEST(BM25Scorer, MatchesTheReferenceBitForBit) {
  const DocumentCorpus corpus = testing::random_corpus(300, 5);
  const InvertedIndex index = InvertedIndex::build(corpus);
  // The pairs include the edge values k1 = 0, b = 0 and b = 1.
  for (const BM25Params params : {BM25Params{1.5f, 0.75f}, BM25Params{1.2f, 0.0f}, BM25Params{0.9f, 1.0f},
                                  BM25Params{0.0f, 0.3f}, BM25Params{3.7f, 0.61f}}) {
    const BM25Scorer scorer(index, params);
    const testing::ReferenceBM25 reference(corpus, params);
    for (const std::string& query : testing::test_queries()) {
      const Terms terms = text::preprocess_text(query);
      for (std::size_t doc = 0; doc < corpus.len(); ++doc) {
        // bit_cast compares raw bits, so scores that differ in the last bit, or only in the sign
        // of zero, fail.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(scorer.score(terms, doc)),
                  std::bit_cast<std::uint32_t>(reference.score(terms, doc)))
            << query << " doc " << doc << " k1 " << params.k1;
        const Explanation explanation = scorer.explain_score(terms, doc);
        for (const std::string& term : terms) {
          ASSERT_EQ(explanation.at(term), reference.contribution(term, doc)) << term << " doc " << doc;
        }
      }
    }
  }
}

TEST(BM25Scorer, RepeatedTermCountsTwiceInTheScoreOnceInTheExplanation) {
  const InvertedIndex index =
      InvertedIndex::build(corpus_of({{"0", "monad", "functor"}, {"1", "functor", "law"}}));
  const BM25Scorer scorer(index, {1.5f, 0.75f});
  const float once = scorer.score(Terms{"monad"}, 0);
  EXPECT_GT(once, 0.0f);
  // Each occurrence in the query adds its own contribution, so two copies give exactly twice one.
  EXPECT_EQ(scorer.score(Terms{"monad", "monad"}, 0), once + once);
  const Explanation explanation = scorer.explain_score(Terms{"monad", "monad", "law"}, 0);
  // The explanation is keyed by term, so the repeated monad gives one entry holding the single
  // contribution.
  EXPECT_EQ(explanation.size(), 2u);
  EXPECT_EQ(explanation.at("monad"), once);
  EXPECT_EQ(explanation.at("law"), 0.0f);  // present in the index, absent from this document
}

TEST(BM25Scorer, NothingToScore) {
  const InvertedIndex index = InvertedIndex::build(corpus_of({{"0", "monad", ""}, {"1", "the", ""}}));
  const BM25Scorer scorer(index, {1.5f, 0.75f});
  EXPECT_EQ(scorer.score(Terms{"monad"}, 2), 0.0f);  // beyond the documents
  EXPECT_EQ(scorer.score(Terms{"monad"}, 1), 0.0f);  // a document of length 0
  EXPECT_EQ(scorer.score(Terms{}, 0), 0.0f);
  EXPECT_EQ(scorer.score(Terms{"unknown"}, 0), 0.0f);
  EXPECT_TRUE(scorer.explain_score(Terms{}, 0).empty());
  // Even out of range, each query term gets an entry worth 0, the unknown one included.
  const Explanation beyond = scorer.explain_score(Terms{"monad", "unknown"}, 7);
  EXPECT_EQ(beyond.size(), 2u);
  EXPECT_EQ(beyond.at("monad"), 0.0f);
  EXPECT_EQ(beyond.at("unknown"), 0.0f);
}

TEST(BM25Scorer, LengthNormalisation) {
  // Lengths 1, 2 and 3: average 2.
  const InvertedIndex index =
      InvertedIndex::build(corpus_of({{"0", "x", ""}, {"1", "x y", ""}, {"2", "x y z", ""}}));
  // The expected values reuse the index's own idf, so only the normalisation is under test.
  const float idf = index.find("x")->idf;
  // A document of average length with k1 = 1.5, b = 0.75: K = 1.5, so one occurrence gives (idf * 2.5) / 2.5.
  EXPECT_EQ(BM25Scorer(index, {1.5f, 0.75f}).score(Terms{"x"}, 1), (idf * 2.5f) / 2.5f);
  // b = 0: K = k1 whatever the length.
  const BM25Scorer flat(index, {1.5f, 0.0f});
  // With b = 0, documents of lengths 1 and 3 score alike.
  EXPECT_EQ(flat.score(Terms{"x"}, 0), flat.score(Terms{"x"}, 2));
  // b = 1: K = (dl / avg) * k1.
  EXPECT_EQ(BM25Scorer(index, {2.0f, 1.0f}).score(Terms{"x"}, 2), (idf * 3.0f) / (1.0f + 1.5f * 2.0f));
}

TEST(BM25Scorer, RankingKeepsTheCandidatesOrderForEqualScores) {
  // Documents 0, 2 and 4 are identical, so they tie; 1 scores higher, 3 scores 0.
  const InvertedIndex index = InvertedIndex::build(corpus_of({{"0", "cat dog", ""},
                                                              {"1", "cat", ""},
                                                              {"2", "cat dog", ""},
                                                              {"3", "bird", ""},
                                                              {"4", "cat dog", ""}}));
  const BM25Scorer scorer(index, {1.5f, 0.75f});
  const Terms terms{"cat"};
  // The candidates are out of position order. Document 1 ranks first, then the tied 4, 0 and 2 in
  // the order given, and 3 last.
  const std::vector<std::uint64_t> candidates{4, 3, 0, 2, 1};
  const auto ranked = scorer.rank_documents(terms, candidates);
  EXPECT_EQ(positions_of(ranked), (std::vector<std::uint64_t>{1, 4, 0, 2, 3}));
  EXPECT_EQ(ranked.back().score, 0.0f);  // a zero score stays
  EXPECT_TRUE(scorer.rank_documents(terms, {}).empty());

  // top_k is empty for k = 0 or for no candidates. Any k at least the candidate count, up to the
  // largest uint64, gives the full ranking, and k = 4 drops only the zero-scored 3.
  EXPECT_TRUE(scorer.top_k(terms, candidates, 0).empty());
  EXPECT_TRUE(scorer.top_k(terms, {}, 0).empty());
  EXPECT_EQ(positions_of(scorer.top_k(terms, candidates, 5)), positions_of(ranked));
  EXPECT_EQ(positions_of(scorer.top_k(terms, candidates, std::numeric_limits<std::uint64_t>::max())),
            positions_of(ranked));
  EXPECT_EQ(positions_of(scorer.top_k(terms, candidates, 4)), (std::vector<std::uint64_t>{1, 4, 0, 2}));
  EXPECT_EQ(positions_of(scorer.top_k(terms, candidates, 1)), (std::vector<std::uint64_t>{1}));
}

TEST(BM25Scorer, TopKAgreesWithTheFullRankingOnARandomCorpus) {
  const DocumentCorpus corpus = testing::random_corpus(400, 9);
  const InvertedIndex index = InvertedIndex::build(corpus);
  const BM25Scorer scorer(index, {1.5f, 0.75f});
  for (const std::string& query : testing::test_queries()) {
    const Terms terms = text::preprocess_text(query);
    // Candidates come from the index for each query. Each k must give the first min(k, n) entries
    // of the full ranking, with equal scores and positions.
    const auto candidates = index.get_candidate_documents(terms);
    const auto ranked = scorer.rank_documents(terms, candidates);
    for (const std::uint64_t k : {1, 3, 10, 50, 1000}) {
      const auto best = scorer.top_k(terms, candidates, k);
      ASSERT_EQ(best.size(), std::min<std::size_t>(k, ranked.size()));
      for (std::size_t i = 0; i < best.size(); ++i) {
        ASSERT_EQ(best[i].score, ranked[i].score) << query << " k " << k;
        ASSERT_EQ(best[i].position, ranked[i].position) << query << " k " << k;  // ties by position
      }
    }
  }
}

TEST(BM25Scorer, NaNScoresStillRankEveryCandidate) {
  const InvertedIndex index =
      InvertedIndex::build(corpus_of({{"0", "x", ""}, {"1", "x x y", ""}, {"2", "x", ""}}));
  // These parameters can make scores NaN or infinite. Duplicate candidates are each ranked, giving
  // 6 entries, and top_k still returns exactly k.
  for (const BM25Params params : {BM25Params{std::nanf(""), 0.75f}, BM25Params{-1.0f, 2.0f},
                                  BM25Params{std::numeric_limits<float>::infinity(), 0.5f}}) {
    const BM25Scorer scorer(index, params);
    const std::vector<std::uint64_t> candidates{0, 1, 2, 0, 1, 2};
    EXPECT_EQ(scorer.rank_documents(Terms{"x", "y"}, candidates).size(), 6u);
    EXPECT_EQ(scorer.top_k(Terms{"x", "y"}, candidates, 2).size(), 2u);
  }
}

}  // namespace
}  // namespace norvu_ir
