/*
 * Checks Document and DocumentCorpus through their public calls only: how full_text joins title
 * and content, that a copy keeps its metadata entries in the same order, that a corpus keeps every
 * document, repeated ids included, while get returns the latest one added under an id, and the
 * fixed shape of the sample corpus. Each test builds its own values, so none depends on another's
 * order.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <set>

#include "norvu_ir/document.h"
#include "norvu_ir/text/tokenizer.h"

namespace norvu_ir {
namespace {

// full_text is title, one space, then content, with nothing trimmed: empty parts still leave the
// single space, and the padding of " a " survives, giving " a  b".
TEST(Document, FullTextJoinsWithOneSpace) {
  EXPECT_EQ(Document("d", "Monads in Programming", "").full_text(), "Monads in Programming ");
  EXPECT_EQ(Document("d", "", "").full_text(), " ");
  EXPECT_EQ(Document("d", " a ", "b").full_text(), " a  b");
}

TEST(Document, CopyKeepsMetadataOrder) {
  Metadata metadata;
  // Fifty entries give iteration order many chances to differ; std::equal below then walks
  // original and copy side by side, entry by entry.
  for (int i = 0; i < 50; ++i) metadata.emplace("key" + std::to_string(i), std::to_string(i));
  const Document original("d", "t", "c", metadata);
  const Document copy = original;  // NOLINT(performance-unnecessary-copy-initialization)
  ASSERT_TRUE(copy.metadata().has_value());
  EXPECT_TRUE(std::equal(original.metadata()->begin(), original.metadata()->end(), copy.metadata()->begin(),
                         copy.metadata()->end()));
  // Built without a metadata argument, metadata() holds no value at all.
  EXPECT_FALSE(Document("d", "t", "c").metadata().has_value());
}

// Three documents, two sharing "x": the corpus keeps all three in insertion order, and lookup by
// "x" lands on the one at position 2.
TEST(DocumentCorpus, RepeatedIdsStayAndLookupFindsTheLatest) {
  std::vector<Document> docs{{"x", "first", ""}, {"y", "second", ""}, {"x", "third", ""}};
  DocumentCorpus corpus = DocumentCorpus::from_documents(std::move(docs));
  EXPECT_EQ(corpus.len(), 3u);
  EXPECT_EQ(corpus.doc_ids(), (std::vector<std::string>{"x", "y", "x"}));
  EXPECT_EQ(corpus.get("x")->title(), "third");

  // Adding later also moves the lookup for "y" to the newest document, while position 1 keeps its
  // own.
  corpus.add(Document("y", "fourth", ""));
  EXPECT_EQ(corpus.len(), 4u);
  EXPECT_EQ(corpus.get("y")->title(), "fourth");
  EXPECT_EQ(corpus.documents()[1].title(), "second");  // earlier positions unchanged
  EXPECT_EQ(corpus.get("X"), nullptr);                 // exact comparison
  EXPECT_EQ(corpus.get("x "), nullptr);
}

// The empty string is an ordinary id: absent before the add, found after it.
TEST(DocumentCorpus, EmptyCorpusAndEmptyId) {
  DocumentCorpus corpus;
  EXPECT_TRUE(corpus.is_empty());
  EXPECT_EQ(corpus.get(""), nullptr);
  corpus.add(Document("", "untitled", ""));
  EXPECT_EQ(corpus.get("")->title(), "untitled");
  EXPECT_FALSE(corpus.is_empty());
}

TEST(SampleCorpus, TenDocumentsWithTheKnownTermStatistics) {
  const DocumentCorpus corpus = create_sample_corpus();
  ASSERT_EQ(corpus.len(), 10u);
  // Pointer equality shows get returns the address of the stored document, not a copy; ids run
  // doc1 to doc10 at positions 0 to 9.
  EXPECT_EQ(corpus.get("doc10"), &corpus.documents()[9]);
  EXPECT_EQ(corpus.get("doc0"), nullptr);
  EXPECT_EQ(corpus.get("doc11"), nullptr);

  std::set<std::string> distinct;
  std::vector<std::size_t> lengths;
  for (std::size_t i = 0; i < corpus.len(); ++i) {
    const Document& doc = corpus.documents()[i];
    EXPECT_EQ(doc.id(), "doc" + std::to_string(i + 1));
    EXPECT_FALSE(doc.metadata().has_value());
    const auto terms = text::preprocess_text(doc.full_text());
    lengths.push_back(terms.size());
    distinct.insert(terms.begin(), terms.end());
  }
  EXPECT_EQ(distinct.size(), 218u);
  // The ten lengths sum to 360, an average of exactly 36 terms per document.
  EXPECT_EQ(lengths, (std::vector<std::size_t>{37, 35, 35, 37, 35, 37, 36, 38, 32, 38}));
  EXPECT_EQ(std::accumulate(lengths.begin(), lengths.end(), std::size_t{0}), 360u);
  // No term equals an id, since full_text is built only from title and content.
  EXPECT_EQ(distinct.count("doc1"), 0u);
}

// Adding to one sample corpus leaves a second one untouched, so each call builds a fresh corpus.
TEST(SampleCorpus, EveryCallIsIndependent) {
  DocumentCorpus first = create_sample_corpus();
  const DocumentCorpus second = create_sample_corpus();
  first.add(Document("extra", "", ""));
  EXPECT_EQ(second.len(), 10u);
  EXPECT_EQ(second.get("extra"), nullptr);
}

}  // namespace
}  // namespace norvu_ir
