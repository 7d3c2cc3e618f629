/*
 * Keeps one process-wide list of shared document pointers and a current pointer, both behind one
 * mutex, so that a reference from the host is acted on only when it matches a live document.
 * Registering appends the document and makes it current. Unregistering removes it and clears
 * current only when current pointed at it. Lookups return copies of the shared pointers, so a
 * document a caller has found stays alive for that caller even if it is unregistered in the
 * meantime.
 */
#include "araplugin/ara_registry.h"

#include <algorithm>
#include <mutex>

namespace araplugin {
namespace {

struct Registry {
    std::mutex mutex;  // guards both members; never held while the host is called
    // Kept in registration order, so liveDocuments returns the oldest first. Every lookup is a
    // linear search.
    std::vector<DocumentPtr> documents;
    DocumentPtr current;
};

Registry& registry() {
    static Registry* instance = new Registry();  // outlives every static destructor that might still ask
    return *instance;
}

}  // namespace

void registerDocument(const DocumentPtr& document) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.documents.push_back(document);
    r.current = document;
}

DocumentPtr unregisterDocument(ARA::ARADocumentControllerRef ref) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = std::find_if(r.documents.begin(), r.documents.end(),
                           [&](const DocumentPtr& d) { return d->ref() == ref; });
    if (it == r.documents.end()) return nullptr;
    DocumentPtr held = *it;
    r.documents.erase(it);
    // Current is cleared rather than moved to another document, so currentDocument returns null
    // until a later call makes some live document current.
    if (r.current == held) r.current.reset();
    return held;
}

DocumentPtr findDocument(ARA::ARADocumentControllerRef ref) {
    if (ref == nullptr) return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const DocumentPtr& d : r.documents)
        if (d->ref() == ref) return d;
    return nullptr;
}

void makeCurrent(const AraDocumentController* document) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const DocumentPtr& d : r.documents) {
        // Matches by address, so a caller holding only a raw pointer can promote its own document.
        // A pointer that is not registered changes nothing.
        if (d.get() == document) {
            r.current = d;
            return;
        }
    }
}

DocumentPtr currentDocument() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.current;
}

std::vector<DocumentPtr> liveDocuments() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.documents;
}

}  // namespace araplugin
