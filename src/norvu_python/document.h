// The Python class Document: one engine document, read-only from Python.
#pragma once

#include "norvu_ir/document.h"
#include "norvu_python/binding/class.h"

namespace norvu_python {

struct PyDocument {
  using Payload = norvu_ir::Document;
  static const ClassSpec spec;

  // A copy of the document held by a Document object; TypeError "... to 'Document'" for anything else.
  static norvu_ir::Document extract_bound(PyObject* object);
};

}  // namespace norvu_python
