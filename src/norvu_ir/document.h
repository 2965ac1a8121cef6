// Documents and the ordered corpus that a search engine is built from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvu_core/seeded_hash.h"

namespace norvu_ir {

// Free key/value data of a document. Randomly keyed, so its order is unspecified; a copy keeps it.
using Metadata = norvu_core::SeededStringMap<std::string>;

// One searchable text with an id. Immutable once made; copies are deep.
class Document {
 public:
  Document(std::string id, std::string title, std::string content,
           std::optional<Metadata> metadata = std::nullopt)
      : id_(std::move(id)),
        title_(std::move(title)),
        content_(std::move(content)),
        metadata_(std::move(metadata)) {}

  const std::string& id() const { return id_; }
  const std::string& title() const { return title_; }
  const std::string& content() const { return content_; }
  const std::optional<Metadata>& metadata() const { return metadata_; }

  // The indexed text: title, one space, content.
  std::string full_text() const;

 private:
  std::string id_;
  std::string title_;
  std::string content_;
  std::optional<Metadata> metadata_;
};

// Documents in insertion order plus lookup by id. Repeated ids stay in the list, each counted; lookup
// finds the latest. Positions never change: documents are only appended.
class DocumentCorpus {
 public:
  DocumentCorpus() = default;

  // A corpus owning `documents`, in their order.
  static DocumentCorpus from_documents(std::vector<Document> documents);

  // Appends `document`; its id now finds it.
  void add(Document document);

  // The latest document with exactly this id, or null. Valid until the corpus changes.
  const Document* get(std::string_view id) const;

  std::size_t len() const { return documents_.size(); }
  bool is_empty() const { return documents_.empty(); }

  // Every document's id in list order, repeats included.
  std::vector<std::string> doc_ids() const;

  // Every document, by position.
  const std::vector<Document>& documents() const { return documents_; }

 private:
  std::vector<Document> documents_;
  norvu_core::SeededStringMap<std::uint64_t> id_to_index_;  // id -> latest position with that id
};

// The fixed ten-document corpus for trying the engine out.
DocumentCorpus create_sample_corpus();

}  // namespace norvu_ir
