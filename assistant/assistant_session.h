// The process-wide assistant: the prompt queue, the worker thread that runs
// each prompt through the agent loop, the conversation and its memory file,
// and the transcript the editor shows.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analysis/feature_report.h"
#include "assistant/chat_config.h"
#include "assistant/http_transport.h"
#include "assistant/tool_call.h"
#include "assistant/tool_dispatch.h"
#include "assistant/transcript_entry.h"
#include "base/json.h"

namespace zel {

struct InstanceContext;

constexpr const char* kNotConfiguredMessage = "AI not configured: set ai.baseUrl and ai.apiKey in settings";
constexpr const char* kStoppedMessage = "Stopped.";

// What the worker reaches outside the session; tests replace parts of it.
struct AssistantServices {
    std::function<std::string(const ToolCall&, ToolContext&, InstanceContext*)> dispatch;  // dispatchTool
    std::function<JsonValue()> catalogue;                                                 // toolCatalogue
    PostFunction post;                                                                    // postRequest
};

class AssistantSession {
public:
    // The process-wide session. It is never destroyed: the module's shutdown
    // stops its worker (stop) instead of a static destructor under the loader lock.
    static AssistantSession& instance();

    AssistantSession();
    ~AssistantSession();
    AssistantSession(const AssistantSession&) = delete;
    AssistantSession& operator=(const AssistantSession&) = delete;

    void start(const std::string& settingsPath);
    void reloadSettings();
    bool submit(const std::string& prompt);
    void cancel();
    void clearMemory();
    // `owner` must be live at the call; the session keeps its peer id and
    // holds a counted reference only while a run uses it. With memory per
    // project the owner's peer id is the project id: another owner switches
    // the memory file.
    void setGraphOwner(InstanceContext* owner);
    void setFeatureSnapshot(const FeatureReport& report);
    void switchMemory(bool perProject, std::uint64_t projectId);

    bool isBusy() const;
    bool isConfigured() const;
    std::vector<TranscriptEntry> transcript() const;
    std::string lastError() const;
    std::int32_t totalPromptTokens() const;
    std::int32_t totalCompletionTokens() const;
    int contextChars() const;
    std::size_t conversationSize() const;
    bool memoryPerProject() const;
    std::string memoryPath() const;
    double targetLufs() const;
    JsonValue conversation() const;
    // True while a prompt is queued or running.
    bool pending() const;

    // Saves the memory, asks the worker to end (a running request is dropped
    // at its next check) and waits at most `timeoutMs`. False when the worker
    // is still running: the thread is then left detached and the caller must
    // keep the code it runs mapped.
    bool stop(int timeoutMs);

    void setServices(AssistantServices services);
    // A configuration given by the caller (command line, tests) in place of the
    // settings file's; later settings reloads keep it.
    void useConfig(const ChatConfig& config);

private:
    void workerMain();
    void saveMemoryLocked();
    void resetConversationLocked();
    void loadMemoryLocked();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::thread worker_;
    bool workerRunning_ = false;
    bool workerEnded_ = false;
    std::condition_variable ended_;
    bool stopRequested_ = false;
    bool busy_ = false;
    std::atomic<std::uint8_t> cancelRequested_{0};
    bool configured_ = false;
    std::string settingsPath_;
    ChatConfig config_;
    bool configGiven_ = false;
    FeatureReport featureSnapshot_;
    double targetLufs_ = kDefaultTargetLufs;
    std::uint64_t graphOwnerId_ = 0;
    JsonValue conversation_;
    std::vector<TranscriptEntry> transcript_;
    std::string lastError_;
    std::int32_t totalPromptTokens_ = 0;
    std::int32_t totalCompletionTokens_ = 0;
    int contextChars_ = 90000;
    bool memoryPerProject_ = false;
    std::uint64_t projectId_ = 0;
    std::string memoryPath_;
    // Counts switches of the memory file; a run that ends after one stores
    // its outcome in the file it began with.
    std::uint64_t memoryGeneration_ = 0;
    std::vector<std::string> promptQueue_;
    AssistantServices services_;
};

// The module's shutdown: stops the session's worker within `timeoutMs`.
// False when it did not stop (the module must then stay mapped).
bool stopAssistantSession(int timeoutMs);

}  // namespace zel
