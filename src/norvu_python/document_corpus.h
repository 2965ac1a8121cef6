// The Python class DocumentCorpus: an ordered, growing collection of documents.
#pragma once

#include "norvu_ir/document.h"
#include "norvu_python/binding/class.h"

namespace norvu_python {

struct PyDocumentCorpus {
  using Payload = norvu_ir::DocumentCorpus;
  static const ClassSpec spec;
};

}  // namespace norvu_python
