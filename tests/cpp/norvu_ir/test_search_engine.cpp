/*
 * Tests NorvuSearch end to end against two yardsticks: ReferenceBM25, which recomputes BM25 from
 * token counts, and BM25Scorer::top_k run over the index's own candidate list. Scores are compared
 * bit for bit, and each rank is checked by id, title, content or full text, so ties must break by
 * ascending corpus position. Other tests cover queries with no hits, k of zero or of the largest
 * uint64, explanations whose entries add up to the score, results used after their engine is gone,
 * corpora large enough to span several scoring blocks, and engines of different sizes queried in
 * turn on one thread.
 */
#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <set>

#include "norvu_ir/search/engine.h"
#include "norvu_ir/search/query.h"
#include "test_corpora.h"

namespace norvu_ir {
namespace {

using testing::corpus_of;
// k1 first, then b, as the text form "BM25(k1=1.5, b=0.75)" below confirms.
constexpr BM25Params kDefaults{1.5f, 0.75f};
// Used as k this puts no limit on hits, so the result size equals the number of matching
// documents.
constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();

TEST(NorvuSearch, MatchesTheReferenceRanking) {
  // A second parameter set, with b at 1.0 for full length normalisation, so agreement cannot hinge
  // on the defaults alone.
  for (const BM25Params params : {kDefaults, BM25Params{0.5f, 1.0f}}) {
    const DocumentCorpus corpus = testing::random_corpus(600, 3);
    const testing::ReferenceBM25 reference(corpus, params);
    const NorvuSearch engine(corpus, params);
    for (const std::string& query : testing::test_queries()) {
      const auto expected = reference.ranking(text::preprocess_text(query));
      // k runs from 1 through 600 (the corpus size) to kAll; for each, the expected count is
      // min(k, matches), so "unknown words" must give no hits at any k.
      for (const std::uint64_t k :
           {std::uint64_t{1}, std::uint64_t{7}, std::uint64_t{10}, std::uint64_t{600}, kAll}) {
        const auto results = engine.search(query, k);
        ASSERT_EQ(results.size(), std::min<std::uint64_t>(k, expected.size())) << query;
        for (std::size_t i = 0; i < results.size(); ++i) {
          const Document& document = corpus.documents()[expected[i].first];
          ASSERT_EQ(results[i].rank, i);
          // Comparing the raw bits fails on any difference in the last bit that a different order
          // of float operations would cause.
          ASSERT_EQ(std::bit_cast<std::uint32_t>(results[i].score),
                    std::bit_cast<std::uint32_t>(expected[i].second))
              << query << " rank " << i;
          // Random ids repeat every 97 positions, so the title and content checks are what pin the
          // exact document.
          ASSERT_EQ(results[i].document.id(), document.id()) << query << " rank " << i;  // ties by position
          ASSERT_EQ(results[i].document.title(), document.title());
          ASSERT_EQ(results[i].document.content(), document.content());
        }
      }
    }
  }
}

TEST(NorvuSearch, AgreesWithTheScorerOverTheCandidates) {
  const NorvuSearch engine(testing::random_corpus(400, 21), kDefaults);
  // The scorer is built from the engine's own index and parameters, so the two may differ only in
  // how they choose and order hits.
  const BM25Scorer scorer(engine.index(), engine.params());
  for (const std::string& query : testing::test_queries()) {
    const QueryState state = QueryState::from_text(query);
    const auto candidates = engine.index().get_candidate_documents(state.terms);
    // Each entry carries a corpus position and a score; the position is used to fetch the expected
    // document.
    const auto expected = scorer.top_k(state.terms, candidates, 10);
    const auto results = engine.search(query, 10);
    ASSERT_EQ(results.size(), expected.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
      const Document& document = engine.corpus().documents()[expected[i].position];
      EXPECT_EQ(results[i].score, expected[i].score);
      EXPECT_EQ(results[i].document.id(), document.id());
      EXPECT_EQ(results[i].document.full_text(), document.full_text());
    }
  }
}

TEST(NorvuSearch, QueriesWithoutAnswers) {
  const NorvuSearch engine(create_sample_corpus(), kDefaults);
  // Each query is empty, all stop words, all punctuation, or an unindexed word; "categorie" finds
  // nothing although "category" and "categories" are both indexed.
  for (const char* query : {"", "the and of", "!!! ... ???", "zzzunknown", "categorie"}) {
    EXPECT_TRUE(engine.search(query, 10).empty()) << query;
    EXPECT_TRUE(engine.search_with_explanation(query, 10).empty()) << query;
  }
  // A k of zero gives no hits even for a query that matches.
  EXPECT_TRUE(engine.search("category theory", 0).empty());
  EXPECT_TRUE(engine.search_with_explanation("category theory", 0).empty());
}

TEST(NorvuSearch, SampleCorpus) {
  const NorvuSearch engine(create_sample_corpus(), kDefaults);
  EXPECT_EQ(engine.num_documents(), 10u);
  EXPECT_EQ(engine.num_terms(), 218u);
  EXPECT_EQ(to_string(engine.params()), "BM25(k1=1.5, b=0.75)");
  const auto results = engine.search("category theory", kAll);
  ASSERT_GE(results.size(), 2u);
  // doc10 holds "category" three times and "theory" four times, so it must come first.
  EXPECT_EQ(results[0].document.id(), "doc10");  // "category" three times, "theory" four
  for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i].rank, i);
  // rfind at position 0 is a prefix test: the text form is "#" plus rank plus one, the id in
  // brackets, the title, then the score.
  EXPECT_EQ(to_string(results[0]).rfind("#1 [doc10] Category Theory Applications (score: ", 0), 0u);
  EXPECT_EQ(to_string(results[1]).substr(0, 3), "#2 ");
  EXPECT_EQ(engine.get_document("doc5")->title(), "Monads in Programming");
  EXPECT_EQ(engine.get_document("doc11"), nullptr);
}

TEST(SearchResult, TextForm) {
  // The stored rank is zero-based and printed plus one; scores get three decimals, so 2.4567
  // prints as 2.457.
  EXPECT_EQ(to_string(SearchResult{Document("doc1", "A title", "c"), 2.4567f, 0}),
            "#1 [doc1] A title (score: 2.457)");
  // An empty title leaves two spaces between "]" and "(", and 0.0625, exact in a float, prints as
  // 0.062.
  EXPECT_EQ(to_string(SearchResult{Document("x y", "", ""), 0.0625f, 41}), "#42 [x y]  (score: 0.062)");
  EXPECT_EQ(to_string(SearchResult{Document("n", "t", ""), -std::numeric_limits<float>::infinity(), 1}),
            "#2 [n] t (score: -inf)");
}

TEST(NorvuSearch, ExplanationsComeWithTheSameHits) {
  const NorvuSearch engine(testing::random_corpus(300, 8), kDefaults);
  for (const std::string& query : testing::test_queries()) {
    for (const std::uint64_t k : {std::uint64_t{3}, kAll}) {
      const auto plain = engine.search(query, k);
      const auto explained = engine.search_with_explanation(query, k);
      ASSERT_EQ(plain.size(), explained.size());
      const auto terms = text::preprocess_text(query);
      for (std::size_t i = 0; i < plain.size(); ++i) {
        // Each hit comes paired with a map from query term to that term's share of the score.
        const auto& [result, explanation] = explained[i];
        EXPECT_EQ(result.document.id(), plain[i].document.id());
        EXPECT_EQ(result.score, plain[i].score);
        EXPECT_EQ(result.rank, plain[i].rank);
        // One entry per distinct term; summed in query order they give the score to the bit.
        const std::set<std::string> distinct(terms.begin(), terms.end());
        EXPECT_EQ(explanation.size(), distinct.size());
        float sum = 0.0f;
        // Adding the shares in query order, repeats included, must give the score to the bit, the
        // same order in which the engine sums.
        for (const std::string& term : terms) sum = sum + explanation.at(term);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(sum), std::bit_cast<std::uint32_t>(result.score)) << query;
      }
    }
  }
  // A repeated term: twice in the score, once in the map.
  const NorvuSearch small(corpus_of({{"a", "monad law", ""}, {"b", "monad", "functor"}}), kDefaults);
  // Both documents have two terms and contain "monad" once, so their monad shares are equal; only
  // "b" also holds "functor".
  const auto once = small.search_with_explanation("monad functor", 10);
  const auto twice = small.search_with_explanation("monad monad functor", 10);
  ASSERT_EQ(once.size(), 2u);
  ASSERT_EQ(twice.size(), 2u);
  for (const auto& [result, explanation] : twice) {
    EXPECT_EQ(explanation.size(), 2u);
    const float monad = explanation.at("monad");
    const float functor = explanation.at("functor");
    // (monad + monad) + functor is the left-to-right sum of "monad monad functor": the repeated
    // term counts twice in the score but has one map entry.
    EXPECT_EQ(result.score, (monad + monad) + functor);
  }
  // "a" lacks "functor", so it scores lower and ranks second.
  EXPECT_EQ(twice[1].first.document.id(), "a");
  // A query term the hit does not contain still appears in the map, with zero.
  EXPECT_EQ(twice[1].second.at("functor"), 0.0f);  // a term this hit lacks
}

TEST(NorvuSearch, RepeatedIdsAndIndependentResults) {
  std::vector<SearchResult> kept;
  {
    const NorvuSearch engine(
        corpus_of({{"x", "first kernel", ""}, {"y", "other", ""}, {"x", "second kernel", ""}}), kDefaults);
    EXPECT_EQ(engine.num_documents(), 3u);
    // get_document follows the corpus rule: the latest document under the id.
    EXPECT_EQ(engine.get_document("x")->title(), "second kernel");
    kept = engine.search("kernel", 10);
    ASSERT_EQ(kept.size(), 2u);
    // Both "kernel" documents have two terms and one "kernel", so their scores tie and position 0
    // comes first.
    EXPECT_EQ(kept[0].document.title(), "first kernel");  // equal scores: ascending position
    EXPECT_EQ(kept[1].document.title(), "second kernel");
  }
  // The engine and its corpus are destroyed at the block's end; this read passes only if each
  // result keeps its own document.
  EXPECT_EQ(kept[1].document.title(), "second kernel");  // results outlive the engine
}

// Queries that touch many documents score block of documents by block; a corpus of several blocks
// must rank exactly as the scorer does over the candidates.
TEST(NorvuSearch, LargeCorpusAgreesWithTheScorer) {
  // Ids repeat every 97 documents, so hits below are checked by full text rather than id.
  const NorvuSearch engine(testing::random_corpus(150'000, 31), kDefaults);
  const BM25Scorer scorer(engine.index(), engine.params());
  // "alpha" and terms near the front of the random vocabulary are drawn most often and reach many
  // documents; "pi pi" checks a repeated term.
  for (const char* query : {"alpha", "beta gamma alpha", "nu mu", "pi pi zeta9"}) {
    const QueryState state = QueryState::from_text(query);
    const auto candidates = engine.index().get_candidate_documents(state.terms);
    for (const std::uint64_t k : {std::uint64_t{10}, std::uint64_t{1000}}) {
      const auto expected = scorer.top_k(state.terms, candidates, k);
      const auto results = engine.search(query, k);
      ASSERT_EQ(results.size(), expected.size()) << query;
      for (std::size_t i = 0; i < results.size(); ++i) {
        ASSERT_EQ(results[i].score, expected[i].score) << query << " rank " << i;
        ASSERT_EQ(results[i].document.full_text(),
                  engine.corpus().documents()[expected[i].position].full_text());
      }
    }
  }
}

// One thread's score slots serve every engine it queries, large and small, in any order.
TEST(NorvuSearch, EnginesOfDifferentSizesShareAThread) {
  const NorvuSearch large(testing::random_corpus(3000, 12), kDefaults);
  const NorvuSearch small(testing::random_corpus(40, 13), kDefaults);
  const testing::ReferenceBM25 large_reference(large.corpus(), kDefaults);
  const testing::ReferenceBM25 small_reference(small.corpus(), kDefaults);
  // Three rounds alternate the large and small engine for each query, so every search follows one
  // on the other engine, in both directions.
  for (int round = 0; round < 3; ++round) {
    for (const std::string& query : testing::test_queries()) {
      for (const auto& [engine, reference] :
           {std::pair{&large, &large_reference}, std::pair{&small, &small_reference}}) {
        const auto expected = reference->ranking(text::preprocess_text(query));
        const auto results = engine->search(query, 5);
        ASSERT_EQ(results.size(), std::min<std::size_t>(5, expected.size())) << query;
        for (std::size_t i = 0; i < results.size(); ++i)
          ASSERT_EQ(results[i].score, expected[i].second) << query;
      }
    }
  }
}

TEST(NorvuSearch, EmptyCorpus) {
  const NorvuSearch engine(DocumentCorpus(), kDefaults);
  EXPECT_EQ(engine.num_documents(), 0u);
  EXPECT_EQ(engine.num_terms(), 0u);
  // Even an unlimited k on an empty corpus gives no hits.
  EXPECT_TRUE(engine.search("anything at all", kAll).empty());
  EXPECT_TRUE(engine.search_with_explanation("anything", 10).empty());
  EXPECT_EQ(engine.get_document(""), nullptr);
}

}  // namespace
}  // namespace norvu_ir
