// The process-wide registry of ARA documents: every live document (so that a
// reference from the host is only used when it names one) and the current
// document, which the arrangement readers see whichever instance asks.
#pragma once

#include <memory>
#include <vector>

#include "araplugin/document_controller.h"

namespace araplugin {

using DocumentPtr = std::shared_ptr<AraDocumentController>;

// Adds a new document and makes it current.
void registerDocument(const DocumentPtr& document);
// Removes a document; it stops being current when it was. Returns the
// registry's hold on it (null when it was not registered).
DocumentPtr unregisterDocument(ARA::ARADocumentControllerRef ref);
// The live document a host reference names, or null.
DocumentPtr findDocument(ARA::ARADocumentControllerRef ref);
// Makes a live document current.
void makeCurrent(const AraDocumentController* document);
// The current document, or null.
DocumentPtr currentDocument();
// Every live document, oldest first.
std::vector<DocumentPtr> liveDocuments();

}  // namespace araplugin
