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

// One open editor: its window, the instance it shows and the action it is executing.
struct Registration {
    void* window = nullptr;
    std::uint64_t context = 0;
    std::shared_ptr<AiAction> inProgress;
};

struct Queued {
    std::shared_ptr<AiAction> action;
    void* window = nullptr;
};

struct Bridge {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Registration> editors;  // in the order they attached
    std::deque<Queued> queue;
    std::shared_ptr<AiChoice> choice;
    void* choiceWindow = nullptr;
};

Bridge& bridge() {
    static Bridge* b = new Bridge();  // outlives every static destructor that may still post
    return *b;
}

long long ticks() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The editor that attached last among those showing `context` (any editor
// when `anyEditor`); null when there is none. Under the lock.
void* editorOf(Bridge& b, std::uint64_t context, bool anyEditor) {
    for (auto it = b.editors.rbegin(); it != b.editors.rend(); ++it)
        if (it->window != nullptr && (anyEditor || (context != 0 && it->context == context))) return it->window;
    return nullptr;
}

void abandon(AiAction& action) {
    action.done = true;
    action.abandoned = true;
}

// Closes the registration of `window` under the lock; the window a waiting
// choice moved to (null when it did not move).
void* closeEditorLocked(Bridge& b, void* window) {
    for (auto& q : b.queue)
        if (q.window == window) abandon(*q.action);
    b.queue.erase(std::remove_if(b.queue.begin(), b.queue.end(), [&](const Queued& q) { return q.window == window; }),
                  b.queue.end());
    for (auto& r : b.editors)
        if (r.window == window && r.inProgress && !r.inProgress->executing) abandon(*r.inProgress);
    b.editors.erase(std::remove_if(b.editors.begin(), b.editors.end(),
                                   [&](const Registration& r) { return r.window == window; }),
                    b.editors.end());
    if (b.choice == nullptr || b.choiceWindow != window) return nullptr;
    // The question is still open for the user of another editor.
    b.choiceWindow = editorOf(b, 0, true);
    if (b.choiceWindow != nullptr) return b.choiceWindow;
    b.choice->done = true;
    b.choice->cancelled = true;
    b.choice.reset();
    return nullptr;
}

// Queues under the lock; false when no editor of the action's target is open.
bool enqueue(const std::shared_ptr<AiAction>& action, void*& window) {
    Bridge& b = bridge();
    std::lock_guard<std::mutex> lock(b.mutex);
    window = editorOf(b, action->target, false);
    if (window == nullptr) return false;
    b.queue.push_back({action, window});
    return true;
}

std::atomic<EditorActionRunner> actionRunner{nullptr};

}  // namespace

void bridgeSetEditorOpen(bool open, void* window, std::uint64_t context) {
    Bridge& b = bridge();
    void* choiceMovedTo = nullptr;
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        if (open) {
            if (window == nullptr) return;
            auto it = std::find_if(b.editors.begin(), b.editors.end(), [&](const Registration& r) { return r.window == window; });
            if (it != b.editors.end()) {
                it->context = context;
            } else {
                b.editors.push_back({window, context, nullptr});
            }
        } else if (window != nullptr) {
            choiceMovedTo = closeEditorLocked(b, window);
        } else {
            // Every editor closes.
            while (!b.editors.empty()) closeEditorLocked(b, b.editors.back().window);
            for (auto& q : b.queue) abandon(*q.action);
            b.queue.clear();
            if (b.choice) {
                b.choice->done = true;
                b.choice->cancelled = true;
                b.choice.reset();
            }
        }
    }
    b.changed.notify_all();
    if (choiceMovedTo != nullptr) postEditorMessage(choiceMovedTo, kAiChoiceMessage);
}

bool bridgeEditorOpen() {
    std::lock_guard<std::mutex> lock(bridge().mutex);
    return !bridge().editors.empty();
}

void* bridgeEditorWindow() {
    std::lock_guard<std::mutex> lock(bridge().mutex);
    return editorOf(bridge(), 0, true);
}

int postToEditor(const std::shared_ptr<AiAction>& action) {
    void* window = nullptr;
    if (action == nullptr || !enqueue(action, window)) return -2;
    const bool posted = postEditorMessage(window, kAiActionMessage);
    logLinef("ai: queued kind=%d post=%d t=%lld", action->kind, posted ? 1 : 0, ticks());
    return posted ? 1 : 0;
}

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
            // An action the editor has begun is finished there: wait for it
            // rather than report a failure for an edit that happens. Past the
            // deadline a timed wait returns at once, so this one has none.
            if (action->executing) {
                b.changed.wait(lock, [&] { return action->done; });
                break;
            }
            abandon(*action);
            b.queue.erase(std::remove_if(b.queue.begin(), b.queue.end(),
                                         [&](const Queued& q) { return q.action == action; }),
                          b.queue.end());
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

int requestChoice(const std::string& question, const std::vector<std::string>& options, std::string& errorText,
                  std::uint64_t preferContext, int waitMs) {
    Bridge& b = bridge();
    auto choice = std::make_shared<AiChoice>();
    choice->question = question;
    choice->options = options;
    void* window = nullptr;
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        window = editorOf(b, preferContext, false);
        if (window == nullptr) window = editorOf(b, 0, true);
        if (window == nullptr) {
            errorText = kNoEditorForChoice;
            return -1;
        }
        if (b.choice) {  // an earlier question is given up
            b.choice->done = true;
            b.choice->cancelled = true;
        }
        b.choice = choice;
        b.choiceWindow = window;
    }
    b.changed.notify_all();
    logLinef("ai: choice asked options=%d", static_cast<int>(options.size()));
    postEditorMessage(window, kAiChoiceMessage);

    std::unique_lock<std::mutex> lock(b.mutex);
    const bool answered = b.changed.wait_for(lock, std::chrono::milliseconds(std::max(0, waitMs)),
                                             [&] { return choice->done; });
    if (b.choice == choice) b.choice.reset();
    if (!answered) {
        choice->done = true;
        choice->cancelled = true;
        lock.unlock();
        errorText = kChoiceTimedOut;
        logLine("ai: choice timed out");
        return -1;
    }
    if (choice->cancelled) {
        lock.unlock();
        errorText = kChoiceCancelled;
        logLine("ai: choice cancelled");
        return -1;
    }
    const int selected = choice->selected;
    lock.unlock();
    logLinef("ai: choice made index=%d", selected);
    return selected;
}

std::shared_ptr<AiAction> takeNextAction(void* window) {
    Bridge& b = bridge();
    std::lock_guard<std::mutex> lock(b.mutex);
    auto it = std::find_if(b.queue.begin(), b.queue.end(),
                           [&](const Queued& q) { return window == nullptr || q.window == window; });
    if (it == b.queue.end()) return nullptr;
    std::shared_ptr<AiAction> action = it->action;
    void* owner = it->window;
    b.queue.erase(it);
    for (auto& r : b.editors)
        if (r.window == owner) r.inProgress = action;
    return action;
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
        for (auto& r : b.editors)
            if (r.inProgress == action) r.inProgress.reset();
    }
    b.changed.notify_all();
}

std::shared_ptr<AiChoice> currentChoice(void* window) {
    Bridge& b = bridge();
    std::lock_guard<std::mutex> lock(b.mutex);
    if (b.choice == nullptr || (window != nullptr && b.choiceWindow != window)) return nullptr;
    return b.choice;
}

bool answerChoice(int index) {
    Bridge& b = bridge();
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        if (b.choice == nullptr || index < 0 || index >= static_cast<int>(b.choice->options.size())) return false;
        b.choice->selected = index;
        b.choice->done = true;
        b.choice.reset();
    }
    b.changed.notify_all();
    return true;
}

void cancelChoice() {
    Bridge& b = bridge();
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        if (b.choice == nullptr) return;
        b.choice->done = true;
        b.choice->cancelled = true;
        b.choice.reset();
    }
    b.changed.notify_all();
}

}  // namespace zel
