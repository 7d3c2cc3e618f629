/*
 * Runs the assistant chat as one process-wide session. submit queues prompts under mutex_, and a
 * single worker thread takes them one at a time. For each prompt the worker copies the shared
 * state under the lock (config, conversation, feature snapshot, target loudness, owner, services),
 * runs the agent loop outside it, and merges the outcome back under the lock. Conversations
 * persist to a memory file, chosen per project or shared; switching files bumps memoryGeneration_,
 * so a run that began on another file saves its outcome there. start, with the settings path,
 * launches the worker, and stop asks it to end and waits.
 */
#include "assistant/assistant_session.h"

#include <algorithm>
#include <chrono>

#include "analysis/analysis_worker.h"
#include "assistant/agent_loop.h"
#include "assistant/agent_system_prompt.h"
#include "assistant/assistant_settings.h"
#include "assistant/editor_bridge.h"
#include "assistant/memory_file.h"
#include "assistant/settings_file.h"
#include "assistant/tool_catalogue.h"
#include "base/log.h"
#include "mixer/current_instance.h"
#include "mixer/instance_context.h"

namespace zel {
namespace {

// The longest the worker sleeps without a notify before it rechecks the stop flag and the queue.
constexpr std::chrono::milliseconds kIdlePoll{50};

// Adapter for the memory-file functions, which take the compaction step as a callback.
void compactForMemory(JsonValue& conversation, int budget) { compactConversation(conversation, budget); }

JsonValue systemMessage() {
    JsonValue message = JsonValue::object();
    setMember(message, "role", "system");
    setMember(message, "content", assistantSystemPrompt());
    return message;
}

// The production services; setServices fills any callable left empty from these.
AssistantServices defaultServices() {
    AssistantServices services;
    services.dispatch = [](const ToolCall& call, ToolContext& context, InstanceContext* owner) {
        return dispatchTool(call, context, owner);
    };
    services.catalogue = [] { return toolCatalogue(); };
    services.post = postRequest;
    return services;
}

// The live context with this peer id with one more reference, or null.
InstanceContext* retainById(std::uint64_t id) {
    if (id == 0) return nullptr;
    // A static lets the captureless callback hand the context back; thread_local keeps callers on
    // other threads from overwriting each other's result. It is cleared first, so a failed lookup
    // cannot return a pointer from an earlier call.
    static thread_local InstanceContext* found = nullptr;
    found = nullptr;
    // withContext holds its own reference while the action runs, so taking
    // another one there cannot race with the context's last release.
    if (!withContext(id, [](InstanceContext& context) {
            retainContext(&context);
            found = &context;
        }))
        return nullptr;
    // The caller owns the extra reference and must give it back with releaseContext.
    return found;
}

// Edited graph with nodes and no cable into Audio Output.
bool outputUnwired(InstanceContext& owner) {
    // A graph without nodes is never reported as unwired.
    if (owner.graph.nodeCount() <= 0) return false;
    const std::vector<Cable> cables = owner.graph.getCables();
    return std::none_of(cables.begin(), cables.end(), [](const Cable& c) { return c.to == kAudioOutput; });
}

}  // namespace

// Published so the report sink and stopAssistantSession can reach the session without constructing
// it.
static std::atomic<AssistantSession*> g_session{nullptr};

AssistantSession& AssistantSession::instance() {
    // Created once by the static initializer. The latest report is taken before the sink is
    // installed, so the session starts with the current state and then receives each new report.
    static AssistantSession* session = [] {
        auto* made = new AssistantSession();  // never destroyed, see stop()
        g_session.store(made);
        // Every report the analysis worker publishes from now on, and the latest one.
        made->setFeatureSnapshot(readLatestReport());
        setReportSink([](const FeatureReport& report) { g_session.load()->setFeatureSnapshot(report); });
        return made;
    }();
    return *session;
}

// The conversation starts with the system message alone.
AssistantSession::AssistantSession() : services_(defaultServices()) { resetConversationLocked(); }

AssistantSession::~AssistantSession() {
    // Waits up to 60 s for the worker; a worker still joinable after that is detached, so
    // destruction does not block.
    stop(60000);
    if (worker_.joinable()) worker_.detach();
}

void AssistantSession::setServices(AssistantServices services) {
    std::lock_guard<std::mutex> lock(mutex_);
    AssistantServices defaults = defaultServices();
    if (!services.dispatch) services.dispatch = defaults.dispatch;
    if (!services.catalogue) services.catalogue = defaults.catalogue;
    if (!services.post) services.post = defaults.post;
    services_ = std::move(services);
}

void AssistantSession::useConfig(const ChatConfig& config) {
    std::lock_guard<std::mutex> lock(mutex_);
    config_ = config;
    config_.apiKey = trimmedKey(config.apiKey);
    // configGiven_ makes later reloadSettings calls keep this configuration instead of the
    // settings file's.
    configGiven_ = true;
    configured_ = !config.baseUrl.empty() && !config.apiKey.empty() && !config.model.empty();
}

void AssistantSession::resetConversationLocked() {
    conversation_ = JsonValue::array();
    pushItem(conversation_, systemMessage());
}

void AssistantSession::loadMemoryLocked() {
    ConversationMemory memory;
    memory.conversation = conversation_;
    memory.transcript = transcript_;
    // On failure the current conversation and transcript stay as they were.
    if (loadMemoryFile(memoryPath_, assistantSystemPrompt(), contextChars_, compactForMemory, memory)) {
        conversation_ = std::move(memory.conversation);
        transcript_ = std::move(memory.transcript);
    }
}

void AssistantSession::saveMemoryLocked() {
    // Before start has chosen a file, nothing is written.
    if (memoryPath_.empty()) return;
    ConversationMemory memory;
    memory.conversation = conversation_;
    memory.transcript = transcript_;
    if (!saveMemoryFile(memoryPath_, memory, contextChars_, compactForMemory))
        logLine("ai: the conversation could not be saved");
}

// Settings are read first, so memoryPerProject_ is known before the memory path is chosen. The
// path and memory are set up only the first time, and the worker is never started after stop.
void AssistantSession::start(const std::string& settingsPath) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        settingsPath_ = settingsPath;
    }
    reloadSettings();
    std::lock_guard<std::mutex> lock(mutex_);
    if (memoryPath_.empty()) {
        // Per-project memory uses the graph owner's peer id when one is set, otherwise the stored
        // projectId_.
        if (memoryPerProject_ && graphOwnerId_ != 0) projectId_ = graphOwnerId_;
        memoryPath_ = memoryFilePath(memoryPerProject_, projectId_);
        loadMemoryLocked();
    }
    if (!workerRunning_ && !stopRequested_) {
        workerRunning_ = true;
        workerEnded_ = false;
        worker_ = std::thread([this] { workerMain(); });
    }
}

void AssistantSession::reloadSettings() {
    bool switchScope = false;
    bool perProject = false;
    std::uint64_t projectId = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        SettingsFile file;
        file.readSettingsFile(settingsPath_);
        const AssistantSettings settings = readAssistantSettings(file);
        // A configuration given through useConfig takes precedence over the file's.
        if (!configGiven_) {
            config_ = settings.config;
            configured_ = settings.configured();
        }
        contextChars_ = settings.contextChars;
        lastError_.clear();
        // Once a memory file is in use, a scope change goes through switchMemory, which saves and
        // reloads. It is called after this lock is released, because switchMemory takes the lock
        // itself. Before that point the flag is simply recorded.
        if (settings.memoryPerProject != memoryPerProject_ && !memoryPath_.empty()) {
            switchScope = true;
            perProject = settings.memoryPerProject;
            projectId = graphOwnerId_ != 0 ? graphOwnerId_ : projectId_;
        } else {
            memoryPerProject_ = settings.memoryPerProject;
        }
    }
    if (switchScope) switchMemory(perProject, projectId);
}

bool AssistantSession::submit(const std::string& prompt) {
    std::uint64_t owner = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Empty prompts are rejected without a transcript entry; unconfigured ones leave an error
        // entry.
        if (prompt.empty()) return false;
        if (!configured_) {
            lastError_ = kNotConfiguredMessage;
            transcript_.push_back({"error", kNotConfiguredMessage});
            return false;
        }
        transcript_.push_back({"user", prompt});
        promptQueue_.push_back(prompt);
        wake_.notify_all();
        owner = graphOwnerId_;
    }
    // The user works with the instance the prompt is about: the capture
    // follows its track.
    if (owner != 0) setCurrentInstance(owner);
    return true;
}

void AssistantSession::cancel() {
    {
        // The flag is set under the lock the worker takes a prompt under: a
        // prompt is either taken before (and stopped here) or never taken.
        std::lock_guard<std::mutex> lock(mutex_);
        // The worker resets this to 0 when it takes the next prompt, and after a run it checks the
        // flag to discard the outcome.
        cancelRequested_.exchange(1);
        promptQueue_.clear();
        // busy_ is cleared and the stopped message written here; the worker leaves both alone for
        // a cancelled run.
        if (busy_) {
            busy_ = false;
            transcript_.push_back({"error", kStoppedMessage});
        }
    }
    // A waiting user choice ends, and a request in flight is closed (never
    // with the session lock held: the bridge and the session lock are never
    // taken together).
    cancelChoice();
    abortPendingRequests();
}

void AssistantSession::clearMemory() {
    std::lock_guard<std::mutex> lock(mutex_);
    resetConversationLocked();
    transcript_.clear();
    totalPromptTokens_ = totalCompletionTokens_ = 0;
    lastError_.clear();
    // Removing the file keeps the cleared state after a restart.
    deleteMemoryFile(memoryPath_);
}

void AssistantSession::setGraphOwner(InstanceContext* owner) {
    // The owner's peer id serves as the project id for per-project memory; a null owner clears the
    // id without switching memory.
    const std::uint64_t projectId = owner != nullptr ? owner->peerId.load() : 0;
    bool switchProject = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        graphOwnerId_ = projectId;
        switchProject = owner != nullptr && memoryPerProject_ && projectId != projectId_;
    }
    if (switchProject) switchMemory(true, projectId);
}

void AssistantSession::setFeatureSnapshot(const FeatureReport& report) {
    std::lock_guard<std::mutex> lock(mutex_);
    featureSnapshot_ = report;
}

void AssistantSession::switchMemory(bool perProject, std::uint64_t projectId) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string path = memoryFilePath(perProject, projectId);
    // Nothing changes when the scope, project and path already match.
    if (perProject == memoryPerProject_ && projectId == projectId_ && path == memoryPath_) {
        memoryPath_ = path;
        return;
    }
    // A conversation that never got past its system message has nothing to
    // keep: saving it would only leave an empty file behind.
    const bool untouched = conversation_.items.size() <= 1 && transcript_.empty();
    if (!memoryPath_.empty() && memoryPath_ != path && !untouched) saveMemoryLocked();
    // A new generation tells a run in flight that its conversation belongs to the old file.
    if (memoryPath_ != path) ++memoryGeneration_;
    memoryPerProject_ = perProject;
    projectId_ = projectId;
    memoryPath_ = path;
    resetConversationLocked();
    transcript_.clear();
    totalPromptTokens_ = totalCompletionTokens_ = 0;
    lastError_.clear();
    // Loads the new file over the fresh conversation; when loading fails, the fresh one stays.
    loadMemoryLocked();
}

bool AssistantSession::isBusy() const { std::lock_guard<std::mutex> l(mutex_); return busy_; }
bool AssistantSession::isConfigured() const { std::lock_guard<std::mutex> l(mutex_); return configured_; }
std::vector<TranscriptEntry> AssistantSession::transcript() const { std::lock_guard<std::mutex> l(mutex_); return transcript_; }
std::string AssistantSession::lastError() const { std::lock_guard<std::mutex> l(mutex_); return lastError_; }
std::int32_t AssistantSession::totalPromptTokens() const { std::lock_guard<std::mutex> l(mutex_); return totalPromptTokens_; }
std::int32_t AssistantSession::totalCompletionTokens() const { std::lock_guard<std::mutex> l(mutex_); return totalCompletionTokens_; }
int AssistantSession::contextChars() const { std::lock_guard<std::mutex> l(mutex_); return contextChars_; }
std::size_t AssistantSession::conversationSize() const { std::lock_guard<std::mutex> l(mutex_); return zel::conversationSize(conversation_); }
bool AssistantSession::memoryPerProject() const { std::lock_guard<std::mutex> l(mutex_); return memoryPerProject_; }
std::string AssistantSession::memoryPath() const { std::lock_guard<std::mutex> l(mutex_); return memoryPath_; }
double AssistantSession::targetLufs() const { std::lock_guard<std::mutex> l(mutex_); return targetLufs_; }
JsonValue AssistantSession::conversation() const { std::lock_guard<std::mutex> l(mutex_); return conversation_; }
// True from submit until the worker finishes the prompt, including its time in the queue.
bool AssistantSession::pending() const { std::lock_guard<std::mutex> l(mutex_); return busy_ || !promptQueue_.empty(); }

void AssistantSession::workerMain() {
    for (;;) {
        std::string prompt;
        ChatConfig config;
        JsonValue conversation;
        ToolContext toolContext;
        std::uint64_t ownerId = 0;
        int budget = 0;
        AssistantServices services;
        std::uint64_t generation = 0;
        std::string memoryPath;
        std::vector<TranscriptEntry> transcript;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Waits at most kIdlePoll; a notify from submit or stop wakes it earlier.
            if (!stopRequested_ && promptQueue_.empty()) wake_.wait_for(lock, kIdlePoll);
            if (stopRequested_) break;
            if (promptQueue_.empty()) continue;
            prompt = promptQueue_.front();
            // Prompts are taken first in, first out. cancelRequested_ is reset here under the
            // lock, so a cancel before this point emptied the queue, and a cancel after it stops
            // this run.
            promptQueue_.erase(promptQueue_.begin());
            busy_ = true;
            cancelRequested_.exchange(0);
            // Everything the run needs is copied, so the lock is not held while the agent talks to
            // the service.
            config = config_;
            conversation = conversation_;
            toolContext.features = featureSnapshot_;
            toolContext.targetLufs = targetLufs_;
            ownerId = graphOwnerId_;
            budget = contextChars_;
            services = services_;
            generation = memoryGeneration_;
            memoryPath = memoryPath_;
            transcript = transcript_;
        }

        // The owner stays alive for the run even when its track is deleted.
        InstanceContext* owner = retainById(ownerId);
        JsonValue user = JsonValue::object();
        setMember(user, "role", "user");
        setMember(user, "content", prompt);
        pushItem(conversation, user);

        AgentTools tools;
        tools.catalogue = services.catalogue();
        tools.post = services.post;
        // Tools work on the copied toolContext; set_reference_target changes its targetLufs, which
        // is written back after the run.
        tools.run = [&](const ToolCall& call) { return services.dispatch(call, toolContext, owner); };
        if (owner != nullptr) tools.outputUnwired = [owner] { return outputUnwired(*owner); };
        // Everything the task changes on its own track is one step of that
        // track's history, closed before the editor can see the task end.
        if (owner != nullptr) beginEditStep(*owner, StepName{"step_assistant", "", 0});
        const AgentOutcome outcome = runAgent(config, conversation, tools, kAgentMaxRounds, cancelRequested_,
                                              isActionPrompt(prompt), budget);
        if (owner != nullptr) {
            endEditStep(*owner);
            releaseContext(owner);
        }

        std::lock_guard<std::mutex> lock(mutex_);
        // A cancelled run changes nothing here, because cancel already cleared busy_ and wrote the
        // stopped message.
        if (cancelRequested_.load() == 0 && generation != memoryGeneration_) {
            // The memory file was switched (scope or project) while this ran:
            // the conversation belongs to the file it began with, and the one
            // now shown is left as it is.
            if (outcome.ok) {
                transcript.push_back({"assistant", outcome.text});
                // Saves to the original path, using the transcript copied at the start plus the
                // answer; a failed outcome is not saved.
                ConversationMemory memory{std::move(conversation), std::move(transcript)};
                if (!saveMemoryFile(memoryPath, memory, budget, compactForMemory))
                    logLine("ai: the conversation could not be saved");
            }
            logLine("ai: the memory file changed during the run; its outcome went to the file it began with");
            busy_ = false;
        } else if (cancelRequested_.load() == 0) {
            if (outcome.ok) {
                conversation_ = std::move(conversation);
                transcript_.push_back({"assistant", outcome.text});
                lastError_.clear();
            } else {
                lastError_ = outcome.error;
                transcript_.push_back({"error", outcome.error});
            }
            // A target the model recorded holds for the rest of the session.
            targetLufs_ = toolContext.targetLufs;
            totalPromptTokens_ += outcome.promptTokens;
            totalCompletionTokens_ += outcome.completionTokens;
            if (outcome.ok) saveMemoryLocked();
            busy_ = false;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    workerEnded_ = true;
    ended_.notify_all();
}

bool AssistantSession::stop(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The memory is saved only on the first stop.
    if (!stopRequested_) saveMemoryLocked();
    stopRequested_ = true;
    cancelRequested_.exchange(1);
    // Requests in flight are closed so the worker's agent call can return and see the stop flag.
    abortPendingRequests();
    wake_.notify_all();
    if (!workerRunning_) return true;
    const bool ended =
        ended_.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)), [this] { return workerEnded_; });
    lock.unlock();
    if (!worker_.joinable()) return ended;
    if (ended) {
        worker_.join();
    } else {
        logLine("ai: the assistant worker did not stop in time (a request is still in flight)");
        // A worker still inside a request is left to finish on its own, and stop returns false.
        worker_.detach();
    }
    return ended;
}

// Removes the report sink first, so no new report reaches the session while it stops; returns true
// when no session was ever created.
bool stopAssistantSession(int timeoutMs) {
    AssistantSession* session = g_session.load();
    if (session == nullptr) return true;
    setReportSink(nullptr);
    return session->stop(timeoutMs);
}

}  // namespace zel
