#include <atomic>

#include "assistant/editor_bridge.h"

namespace zel {
namespace {
std::atomic<EditorActionRunner> runner{nullptr};
}  // namespace

void setEditorActionRunner(EditorActionRunner r) { runner.store(r); }

bool runOnEditor(const std::shared_ptr<AiAction>& action, bool& handedOver, std::string& resultText) {
    handedOver = false;
    const EditorActionRunner r = runner.load();
    if (r == nullptr || !action) return false;
    return r(action, handedOver, resultText);
}

}  // namespace zel
