// Diagnostic exports of the assistant: a harness submits a prompt to the
// process-wide assistant session (as the editor's prompt box does) and reads
// its state, transcript and conversation while the run goes on.
#include <string>
#include <vector>

#include "assistant/assistant_session.h"
#include "assistant/assistant_settings.h"
#include "assistant/editor_bridge.h"
#include "assistant/settings_file.h"
#include "base/export.h"
#include "base/json.h"
#include "mixer/instance_context.h"

namespace {

bool given(const char* text) { return text != nullptr && text[0] != '\0'; }

}  // namespace

// Submits `prompt` with the newest instance as the graph owner. The other
// arguments override the saved settings when given (null or empty: keep
// them); the key is only ever handed over in memory. 1 when queued, 0 when
// the session refused it (its transcript says why), -1 without a prompt or
// an instance. `firstLine` / `firstMessage` (when given) get the transcript's
// and the conversation's sizes before the prompt: what follows is this run's.
ZEL_EXPORT int ZEL_DebugAiPrompt(const char* prompt, const char* protocol, const char* baseUrl, const char* model,
                                 const char* apiKey, int* firstLine, int* firstMessage) {
    if (!given(prompt)) return -1;
    std::vector<zel::InstanceContext*> contexts = zel::snapshotContexts();
    if (contexts.empty()) return -1;
    zel::AssistantSession& session = zel::AssistantSession::instance();
    const std::string settingsPath = zel::defaultSettingsPath();
    if (given(protocol) || given(baseUrl) || given(model) || given(apiKey)) {
        zel::SettingsFile file;
        file.readSettingsFile(settingsPath);
        zel::ChatConfig config = zel::readAssistantSettings(file).config;
        // Another protocol without an address starts from that protocol's
        // own service, not from the saved address of the other one.
        if (given(protocol) && !given(baseUrl) && config.protocol != protocol)
            config.baseUrl = zel::defaultBaseUrl(protocol);
        if (given(protocol)) config.protocol = protocol;
        if (given(baseUrl)) config.baseUrl = baseUrl;
        if (given(model)) config.model = model;
        if (given(apiKey)) config.apiKey = apiKey;
        session.useConfig(config);
    }
    session.start(settingsPath);
    session.setGraphOwner(contexts.back());
    if (firstLine != nullptr) *firstLine = static_cast<int>(session.transcript().size());
    if (firstMessage != nullptr) *firstMessage = static_cast<int>(session.conversation().items.size());
    return session.submit(prompt) ? 1 : 0;
}

// {"pending","busy","lastError","transcript":[{"role","text"}],"conversation":[...]}
// (the conversation as sent to the service, system message included).
ZEL_EXPORT const char* ZEL_DebugAiState() {
    static std::string text;
    zel::AssistantSession& session = zel::AssistantSession::instance();
    zel::JsonValue root = zel::JsonValue::object();
    zel::setMember(root, "pending", session.pending());
    zel::setMember(root, "busy", session.isBusy());
    zel::setMember(root, "lastError", session.lastError());
    zel::setMember(root, "editorOpen", zel::bridgeEditorOpen());
    zel::JsonValue lines = zel::JsonValue::array();
    for (const zel::TranscriptEntry& entry : session.transcript()) {
        zel::JsonValue line = zel::JsonValue::object();
        zel::setMember(line, "role", entry.role);
        zel::setMember(line, "text", entry.text);
        zel::pushItem(lines, line);
    }
    zel::setMember(root, "transcript", lines);
    zel::setMember(root, "conversation", session.conversation());
    text = zel::writeJson(root);
    return text.c_str();
}
