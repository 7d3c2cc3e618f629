// The meeting point of the assistant's worker and the open editors: a tool
// hands over a graph edit (AiAction) or a question for the user (AiChoice),
// the bridge posts a window message to an editor, and the worker waits, with
// a time limit, until the editor has executed the edit or the user has
// clicked an option. Every open editor registers with the instance it shows;
// an edit goes to an editor of the instance it targets. Process-wide; every
// method takes the bridge's mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
    // The peer id of the instance whose graph the action edits: only an
    // editor of that instance executes it.
    std::uint64_t target = 0;
    // Written under the bridge's mutex.
    bool done = false;
    bool abandoned = false;
    bool executing = false;  // the editor has begun to execute it: it is no longer given up
    bool ok = false;
    std::string result;
};

// One question put to the user. Written under the bridge's mutex.
struct AiChoice {
    std::string question;
    std::vector<std::string> options;
    int selected = -1;
    bool done = false;
    bool cancelled = false;
};

// The window message announcing a queued action, the one asking the canvas
// to tidy its own band, and the one announcing a waiting choice.
constexpr unsigned kAiActionMessage = 0x0400 + 91;
constexpr unsigned kAiTidyMessage = 0x0400 + 92;
constexpr unsigned kAiChoiceMessage = 0x0400 + 93;

// How long a worker waits for the editor to execute an action, and for the
// user to pick an option.
constexpr int kAiActionWaitMs = 20000;
constexpr int kAiChoiceWaitMs = 300000;

// The error texts of a choice that got no answer.
constexpr const char* kNoEditorForChoice = "no editor is open, so there is nobody to choose";
constexpr const char* kChoiceTimedOut = "the user did not choose anything in time - ask again or pick a default";
constexpr const char* kChoiceCancelled = "cancelled by the user";

// An editor attached (true, its window and the peer id of the instance it
// shows) or was removed (false, its window). Removing one editor abandons the
// actions queued for it and the one it executes, and hands a choice it shows
// to another open editor (cancelled when none is left); the other editors
// stay registered.
void bridgeSetEditorOpen(bool open, void* window, std::uint64_t context = 0);
bool bridgeEditorOpen();
// The editor that attached last (null when none is open).
void* bridgeEditorWindow();

// Worker side: queues the action for an open editor of its target instance
// and waits until it was executed or `waitMs` passed. `handedOver` is false
// when no such editor was open (the tool then edits directly), the wait
// expired or the editor closed (the action is then abandoned and never
// executed).
bool runOnEditor(const std::shared_ptr<AiAction>& action, bool& handedOver, std::string& resultText,
                 int waitMs = kAiActionWaitMs);

// Performs an action in place of an editor (tests drive the tools' editor
// path with it). Null, the default, hands actions to the open editor.
using EditorActionRunner = bool (*)(const std::shared_ptr<AiAction>& action, bool& handedOver,
                                    std::string& resultText);
void setEditorActionRunner(EditorActionRunner runner);

// Queues the action and posts the announcement without waiting (diagnostic
// exports). 1 posted, 0 queued but the post failed, -2 no editor of its
// target is open.
int postToEditor(const std::shared_ptr<AiAction>& action);

// Worker side: shows the question to the user in an open editor (preferring
// one of instance `preferContext`) and waits up to `waitMs` for a click.
// The chosen index, or -1 with `errorText` saying why.
int requestChoice(const std::string& question, const std::vector<std::string>& options, std::string& errorText,
                  std::uint64_t preferContext = 0, int waitMs = kAiChoiceWaitMs);

// Editor side. The oldest action queued for `window` (any window when null)
// becomes the one in progress (null when none is queued).
std::shared_ptr<AiAction> takeNextAction(void* window = nullptr);
// True when the action may be executed now: it was not abandoned, and from
// here on the worker waits for its completion instead of giving it up.
bool beginExecution(const std::shared_ptr<AiAction>& action);
// Reports the action's outcome and wakes its waiter.
void completeAction(const std::shared_ptr<AiAction>& action, bool ok, const std::string& text);
// The waiting choice shown in `window` (any window when null), or null.
std::shared_ptr<AiChoice> currentChoice(void* window = nullptr);
// Records the user's pick of the waiting choice and wakes the worker. False
// when no choice waits or the index is not one of its options.
bool answerChoice(int index);
// Marks the waiting choice cancelled (dismissed, or the run was stopped).
void cancelChoice();

// Posts a message to the editor window (false without one or when the post failed).
bool postEditorMessage(void* window, unsigned message);

}  // namespace zel
