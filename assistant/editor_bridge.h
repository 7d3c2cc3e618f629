// The assistant's side of the hand-over of graph edits to the open editor:
// the action record and the call that blocks the assistant's worker until the
// editor has performed it. While no editor is attached nothing is handed
// over and the tools edit the graph themselves.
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

// One graph edit handed to the editor.
struct AiAction {
    std::int32_t kind = kActionConnect;
    std::int32_t from = -1;   // kinds 0, 1
    std::int32_t to = -2;     // kinds 0, 1
    std::int32_t slot = -1;   // kinds 2..5
    std::int32_t bypass = 0;  // kind 4
    std::uint32_t paramId = 0;  // kind 5
    double value = 0.0;         // kind 5, normalised
    // Kind 2: module reference (or "builtin:1" / "builtin:2"), name, vendor.
    // Kind 5: the second holds the node's name.
    std::string text1, text2, text3;
    std::int32_t builtinKind = 0;  // kind 2: 0 a plug-in, 1 gain, 2 pan
    bool done = false;
    bool abandoned = false;
    bool ok = false;
    std::string result;
};

// Performs an action on the editor's thread; installed by the editor side.
using EditorActionRunner = bool (*)(const std::shared_ptr<AiAction>& action, bool& handedOver,
                                    std::string& resultText);
// Null (the default) means no editor is attached.
void setEditorActionRunner(EditorActionRunner runner);

// Hands the action to the open editor and waits for it. `handedOver` is false
// when no editor took it; the tools then take their direct path.
bool runOnEditor(const std::shared_ptr<AiAction>& action, bool& handedOver, std::string& resultText);

}  // namespace zel
