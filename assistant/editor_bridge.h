// The meeting point of the assistant's worker and the open editor: a tool
// hands over a graph edit (AiAction), the bridge posts a window message to the
// editor, and the worker waits, with a time limit, until the editor has
// executed it. Process-wide; every method takes the bridge's mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zel {

enum AiActionKind : std::int32_t {
    kActionConnect = 0,
    kActionDisconnect = 1,
    kActionInsert = 2,
    kActionRemove = 3,
    kActionBypass = 4,
    kActionSetParam = 5,
};

// One graph edit for the editor to animate and perform on its own thread.
// Shared by the waiting worker and the editor.
struct AiAction {
    std::int32_t kind = 0;   // 0 connect, 1 disconnect, 2 insert, 3 remove, 4 bypass, 5 set parameter
    std::int32_t from = -1;  // kinds 0, 1
    std::int32_t to = -2;
    std::int32_t slot = 0;   // kinds 2..5
    std::int32_t bypass = 0;
    std::uint32_t paramId = 0;
    double value = 0.0;
    std::string text1, text2, text3;  // kind 2: the slot's identity texts; kind 5: text2 = node name
    std::int32_t builtinKind = 0;     // kind 2: 1 gain, 2 pan, 0 use the texts
    // The peer id of the instance whose graph the action edits: only the
    // editor of that instance executes it.
    std::uint64_t target = 0;
    // Written under the bridge's mutex.
    bool done = false;
    bool abandoned = false;
    bool executing = false;  // the editor has begun to execute it: it is no longer given up
    bool ok = false;
    std::string result;
};

// The window message announcing a queued action, and the one asking the
// canvas to tidy its own band.
constexpr unsigned kAiActionMessage = 0x0400 + 91;
constexpr unsigned kAiTidyMessage = 0x0400 + 92;
constexpr unsigned kAiChoiceMessage = 0x0400 + 93;

// How long a worker waits for the editor to execute an action.
constexpr int kAiActionWaitMs = 20000;

// The editor attached (true, its window) or was removed (false). Closing
// abandons every queued action and the one in progress, and wakes the waiters.
void bridgeSetEditorOpen(bool open, void* window);
bool bridgeEditorOpen();
void* bridgeEditorWindow();

// Worker side: queues the action for the open editor and waits until it was
// executed or `waitMs` passed. `handedOver` is false when no editor was open
// or the wait expired (the action is then abandoned and never executed).
bool runOnEditor(const std::shared_ptr<AiAction>& action, bool& handedOver, std::string& resultText,
                 int waitMs = kAiActionWaitMs);

// Performs an action in place of an editor (tests drive the tools' editor
// path with it). Null, the default, hands actions to the open editor.
using EditorActionRunner = bool (*)(const std::shared_ptr<AiAction>& action, bool& handedOver,
                                    std::string& resultText);
void setEditorActionRunner(EditorActionRunner runner);

// Queues the action and posts the announcement without waiting (diagnostic
// exports). 1 posted, 0 queued but the post failed, -2 no editor open.
int postToEditor(const std::shared_ptr<AiAction>& action);

// Editor side. The oldest queued action becomes the one in progress (null
// when none is queued).
std::shared_ptr<AiAction> takeNextAction();
// True when the action may be executed now: it was not abandoned, and from
// here on the worker waits for its completion instead of giving it up.
bool beginExecution(const std::shared_ptr<AiAction>& action);
// Reports the action's outcome and wakes its waiter.
void completeAction(const std::shared_ptr<AiAction>& action, bool ok, const std::string& text);

// Posts a message to the editor window (false without one or when the post failed).
bool postEditorMessage(void* window, unsigned message);

}  // namespace zel
