#include "assistant/editor_bridge.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/log.h"

namespace zel {
namespace {

struct Bridge {
    std::mutex mutex;
    std::condition_variable changed;
    bool editorOpen = false;
    void* editorWindow = nullptr;
    std::deque<std::shared_ptr<AiAction>> queue;
    std::shared_ptr<AiAction> inProgress;
};

Bridge& bridge() {
    static Bridge* b = new Bridge();  // outlives every static destructor that may still post
    return *b;
}

long long ticks() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Queues under the lock; false when no editor is open.
bool enqueue(const std::shared_ptr<AiAction>& action, void*& window) {
    Bridge& b = bridge();
    std::lock_guard<std::mutex> lock(b.mutex);
    if (!b.editorOpen || b.editorWindow == nullptr) return false;
    b.queue.push_back(action);
    window = b.editorWindow;
    return true;
}

}  // namespace

void bridgeSetEditorOpen(bool open, void* window) {
    Bridge& b = bridge();
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        b.editorOpen = open;
        b.editorWindow = open ? window : nullptr;
        if (!open) {
            for (auto& action : b.queue) {
                action->done = true;
                action->abandoned = true;
            }
            b.queue.clear();
            if (b.inProgress && !b.inProgress->executing) {
                b.inProgress->done = true;
                b.inProgress->abandoned = true;
            }
            b.inProgress.reset();
        }
    }
    b.changed.notify_all();
}

bool bridgeEditorOpen() {
    std::lock_guard<std::mutex> lock(bridge().mutex);
    return bridge().editorOpen;
}

void* bridgeEditorWindow() {
    std::lock_guard<std::mutex> lock(bridge().mutex);
    return bridge().editorWindow;
}

int postToEditor(const std::shared_ptr<AiAction>& action) {
    void* window = nullptr;
    if (action == nullptr || !enqueue(action, window)) return -2;
    const bool posted = postEditorMessage(window, kAiActionMessage);
    logLinef("ai: queued kind=%d post=%d t=%lld", action->kind, posted ? 1 : 0, ticks());
    return posted ? 1 : 0;
}

namespace {
std::atomic<EditorActionRunner> actionRunner{nullptr};
}  // namespace

void setEditorActionRunner(EditorActionRunner runner) { actionRunner.store(runner); }

bool runOnEditor(const std::shared_ptr<AiAction>& action, bool& handedOver, std::string& resultText, int waitMs) {
    handedOver = false;
    if (action == nullptr) return false;
    if (const EditorActionRunner runner = actionRunner.load()) return runner(action, handedOver, resultText);
    if (postToEditor(action) == -2) return false;
    handedOver = true;
    Bridge& b = bridge();
    std::unique_lock<std::mutex> lock(b.mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!action->done) {
        if (b.changed.wait_until(lock, deadline) == std::cv_status::timeout && !action->done) {
            // An action the editor has begun is finished there shortly: wait
            // for it rather than report a failure for an edit that happens.
            if (action->executing) continue;
            action->abandoned = true;
            action->done = true;
            b.queue.erase(std::remove(b.queue.begin(), b.queue.end(), action), b.queue.end());
            handedOver = false;
            return false;
        }
    }
    if (action->abandoned) {
        handedOver = false;
        return false;
    }
    logLinef("ai: returned ok=%d t=%lld", action->ok ? 1 : 0, ticks());
    resultText = action->result;
    return action->ok;
}

std::shared_ptr<AiAction> takeNextAction() {
    Bridge& b = bridge();
    std::lock_guard<std::mutex> lock(b.mutex);
    if (b.queue.empty()) return nullptr;
    b.inProgress = b.queue.front();
    b.queue.pop_front();
    return b.inProgress;
}

bool beginExecution(const std::shared_ptr<AiAction>& action) {
    std::lock_guard<std::mutex> lock(bridge().mutex);
    if (action == nullptr || action->abandoned || action->done || action->executing) return false;
    action->executing = true;
    return true;
}

void completeAction(const std::shared_ptr<AiAction>& action, bool ok, const std::string& text) {
    if (action == nullptr) return;
    Bridge& b = bridge();
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        if (!action->done) {
            action->ok = ok;
            action->result = text;
            action->done = true;
        }
        if (b.inProgress == action) b.inProgress.reset();
    }
    b.changed.notify_all();
}

}  // namespace zel
