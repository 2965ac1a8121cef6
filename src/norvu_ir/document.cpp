/*
 * Keeps the id lookup in step with the document list and joins a document's title and content into
 * its indexed text.
 */
#include "norvu_ir/document.h"

namespace norvu_ir {

std::string Document::full_text() const {
  std::string text;
  text.reserve(title_.size() + 1 + content_.size());
  // The space is added even when the title or content is empty, so an empty title gives a leading
  // space.
  text.append(title_).push_back(' ');
  text.append(content_);
  return text;
}

DocumentCorpus DocumentCorpus::from_documents(std::vector<Document> documents) {
  DocumentCorpus corpus;
  corpus.id_to_index_.reserve(documents.size());
  // A later duplicate id overwrites the earlier position, so lookup finds the latest.
  for (std::size_t i = 0; i < documents.size(); ++i)
    corpus.id_to_index_.insert_or_assign(documents[i].id(), i);
  corpus.documents_ = std::move(documents);
  return corpus;
}

void DocumentCorpus::add(Document document) {
  // The size before the push is the new document's position.
  id_to_index_.insert_or_assign(document.id(), documents_.size());
  documents_.push_back(std::move(document));
}

const Document* DocumentCorpus::get(std::string_view id) const {
  const auto found = id_to_index_.find(id);
  return found == id_to_index_.end() ? nullptr : &documents_[found->second];
}

std::vector<std::string> DocumentCorpus::doc_ids() const {
  std::vector<std::string> ids;
  ids.reserve(documents_.size());
  for (const Document& document : documents_) ids.push_back(document.id());
  return ids;
}

}  // namespace norvu_ir
