/*
 * Drives AssistantSession end to end through an injected POST function and a tool-dispatch hook
 * that only counts its runs, then checks the transcript, the stored conversation, token totals and
 * the memory files on disk. Each test gets its own temporary folder, named after the random seed
 * and the test name, and APPDATA is set to that folder before the test runs. Every test keeps one
 * call order: setServices, then useConfig, then start with the settings path, then submit prompts,
 * settle until nothing is pending, and finally stop with a bound. Timing between threads is staged
 * two ways: holdTools_ parks the worker inside a tool call, and HangingPost parks it inside the
 * POST.
 */
#include "assistant/assistant_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "assistant/memory_file.h"
#include "mixer/instance_context.h"
#include "tests/agent/scripted_service.h"

namespace zel {
namespace {

using namespace std::chrono_literals;
using test::call;
using test::fail;
using test::say;
using test::ScriptedService;

class SessionTest : public ::testing::Test {
protected:
    // The seed and the test name keep different tests and runs in separate folders. remove_all
    // first clears anything an earlier run with the same seed left behind.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("zel_agent_session_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
#ifdef _WIN32
        // Windows uses _putenv_s and other systems use setenv. The 1 passed to setenv overwrites a
        // value that is already set.
        _putenv_s("APPDATA", dir_.string().c_str());
#else
        setenv("APPDATA", dir_.string().c_str(), 1);
#endif
    }
    // Deletes the settings file and every memory file written under the test folder.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Filling the base URL and the key makes the session count as configured. No request reaches
    // this port-1 address, because every test that configures a session also injects its own post
    // function.
    static ChatConfig config() {
        ChatConfig c;
        c.baseUrl = "http://127.0.0.1:1";
        c.apiKey = "test-key";
        return c;
    }
    // When post is empty, the scripted service's post is used instead. So service may be null only
    // when a post function is given, as the HangingPost tests do.
    void begin(AssistantSession& session, ScriptedService* service, PostFunction post = {}) {
        AssistantServices services;
        services.post = post ? post : service->post();
        // Polls holdTools_ every 10 ms, at most 500 times, then counts the run and returns a small
        // JSON object naming the tool.
        services.dispatch = [this](const ToolCall& c, ToolContext&, InstanceContext*) {
            for (int i = 0; i < 500 && holdTools_.load(); ++i) std::this_thread::sleep_for(10ms);
            ++toolRuns_;
            return "{\"ran\":\"" + c.name + "\"}";
        };
        // An empty tool catalogue is enough, since scripted replies name their tool calls
        // directly.
        services.catalogue = [] { return JsonValue::array(); };
        session.setServices(services);
        session.useConfig(config());
        // The reload in PromptsRunInOrder shows that a started session brings back the transcript
        // and the conversation stored earlier.
        session.start((dir_ / "ai.settings").string());
    }
    // Waits up to 400 × 10 ms = 4 s. The assertion fails the test if a prompt is still queued or
    // running after that.
    static void settle(AssistantSession& session) {
        for (int i = 0; i < 400 && session.pending(); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(session.pending());
    }

    // Must run before begin or reloadSettings to take effect. Binary mode writes the newline
    // exactly as given.
    void writeSettings(const std::string& text) { std::ofstream(dir_ / "ai.settings", std::ios::binary) << text; }
    // A missing file yields an empty string, so the find checks on it simply report npos.
    static std::string fileText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Only an exact match of a whole entry's text counts, not a substring.
    static bool transcriptHolds(const AssistantSession& session, const std::string& text) {
        for (const TranscriptEntry& e : session.transcript())
            if (e.text == text) return true;
        return false;
    }

    std::filesystem::path dir_;
    // Counts the dispatch calls made by the worker.
    int toolRuns_ = 0;
    std::atomic<bool> holdTools_{false};  // tools wait while set (at most 5 s)
};

// Without services or useConfig, both submits are refused, yet the transcript holds only one error
// entry carrying the not-configured message.
TEST_F(SessionTest, UnconfiguredPromptIsRefusedWithItsText) {
    AssistantSession session;
    session.start((dir_ / "ai.settings").string());
    EXPECT_FALSE(session.submit("hello"));
    EXPECT_FALSE(session.submit(""));
    ASSERT_EQ(session.transcript().size(), 1u);
    EXPECT_EQ(session.transcript()[0].role, "error");
    EXPECT_EQ(session.transcript()[0].text, kNotConfiguredMessage);
    EXPECT_EQ(session.lastError(), kNotConfiguredMessage);
}

TEST_F(SessionTest, PromptsRunInOrderAndTheConversationIsKept) {
    // The first prompt uses two replies (a tool call, then its answer) and the second prompt uses
    // one.
    ScriptedService service(false, {call("get_rack"), say("first answer"), say("second answer")});
    std::string memoryPath;
    {
        AssistantSession session;
        begin(session, &service);
        holdTools_ = true;  // the first run stays in its tool call until the second prompt is queued
        ASSERT_TRUE(session.submit("what is on the rack"));
        ASSERT_TRUE(session.submit("and now"));
        holdTools_ = false;
        settle(session);
        const auto t = session.transcript();
        ASSERT_EQ(t.size(), 4u);
        // Prompts enter the transcript when submitted, answers when stored.
        EXPECT_EQ(t[0].text, "what is on the rack");
        EXPECT_EQ(t[1].text, "and now");
        EXPECT_EQ(t[2].role, "assistant");
        EXPECT_EQ(t[2].text, "first answer");
        EXPECT_EQ(t[3].text, "second answer");
        EXPECT_EQ(toolRuns_, 1);
        // Three requests, each reporting 10 scripted prompt tokens, add up to 30.
        EXPECT_EQ(session.totalPromptTokens(), 30);
        // The second request carried the first run's whole turn.
        const std::string third = writeJson(service.requests()[2]);
        EXPECT_NE(third.find("first answer"), std::string::npos);
        EXPECT_NE(third.find("\"tool_call_id\""), std::string::npos);
        memoryPath = session.memoryPath();
        // True means the worker ended within the 5000 ms bound.
        EXPECT_TRUE(session.stop(5000));
    }
    // A fresh session over the same folder. Its 7 items are the system message, then user,
    // assistant-with-call, tool result and assistant for the first prompt, then user and assistant
    // for the second: 1 + 4 + 2.
    AssistantSession reloaded;
    ScriptedService none(false, {});
    begin(reloaded, &none);
    EXPECT_EQ(reloaded.memoryPath(), memoryPath);
    EXPECT_EQ(reloaded.transcript().size(), 4u);
    EXPECT_EQ(reloaded.conversation().items.size(), 7u);  // system, 2 × (user … assistant) with one tool turn
}

TEST_F(SessionTest, FailedRunLeavesTheConversationAsItWas) {
    // Passing true selects the messages dialect. The 500 reply carries "overloaded" as the error
    // message.
    ScriptedService service(true, {fail(500, "overloaded")});
    AssistantSession session;
    begin(session, &service);
    const JsonValue before = session.conversation();
    ASSERT_TRUE(session.submit("hello"));
    settle(session);
    // Comparing the written JSON catches any item that was added or changed.
    EXPECT_EQ(writeJson(session.conversation()), writeJson(before));
    const auto t = session.transcript();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[1].role, "error");
    EXPECT_NE(t[1].text.find("overloaded"), std::string::npos);
    EXPECT_EQ(session.lastError(), t[1].text);
}

// A POST that blocks until released, as a service that never answers; once
// released, every request gets the answer "late" at once.
struct HangingPost {
    // Differs from the scripted 10 tokens, so the session's total shows exactly which answers were
    // counted.
    static constexpr std::int32_t kPromptTokens = 7;
    std::mutex m;
    std::condition_variable cv;
    // released stays set once it is set, so every later call through this post returns at once.
    bool entered = false, released = false;
    PostFunction post() {
        // Sets entered and notifies before waiting, which wakes waitEntered. The reply is then
        // built while the lock is still held.
        return [this](const std::string&, const HeaderList&, const std::string&, int) {
            std::unique_lock<std::mutex> l(m);
            entered = true;
            cv.notify_all();
            cv.wait(l, [this] { return released; });
            PostResult r;
            r.ok = true;
            r.status = 200;
            r.body = "{\"choices\":[{\"message\":{\"content\":\"late\"},\"finish_reason\":\"stop\"}],"
                     "\"usage\":{\"prompt_tokens\":" + std::to_string(kPromptTokens) + ",\"completion_tokens\":2}}";
            return r;
        };
    }
    // Blocks until some POST has started, meaning the worker is inside its request.
    void waitEntered() {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [this] { return entered; });
    }
    void release() {
        std::lock_guard<std::mutex> l(m);
        released = true;
        cv.notify_all();
    }
};

TEST_F(SessionTest, CancelShowsStoppedAndKeepsNothing) {
    HangingPost hang;
    AssistantSession session;
    begin(session, nullptr, hang.post());
    const JsonValue before = session.conversation();
    ASSERT_TRUE(session.submit("add a gain node"));
    hang.waitEntered();
    // The session is busy while its worker blocks in the POST.
    EXPECT_TRUE(session.isBusy());
    session.cancel();
    // cancel clears isBusy at once, even though the worker is still blocked in the POST until
    // release.
    EXPECT_FALSE(session.isBusy());
    // The answer arrives after the cancel. The worker takes the next prompt
    // only when it is done with the cancelled one, so once the next prompt is
    // answered the late answer has been dealt with.
    hang.release();
    ASSERT_TRUE(session.submit("thanks"));
    settle(session);
    const auto t = session.transcript();
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[1].role, "error");
    EXPECT_EQ(t[1].text, kStoppedMessage);
    EXPECT_EQ(t[2].text, "thanks");
    EXPECT_EQ(t[3].role, "assistant");
    // Only the second exchange joined the conversation and counted its tokens.
    const JsonValue after = session.conversation();
    // The two new items are the "thanks" prompt and its answer.
    EXPECT_EQ(after.items.size(), before.items.size() + 2);
    EXPECT_EQ(writeJson(after).find("add a gain node"), std::string::npos);
    // 7 means only one answer's usage was added. Counting the late answer as well would have given
    // 14.
    EXPECT_EQ(session.totalPromptTokens(), HangingPost::kPromptTokens);
}

TEST_F(SessionTest, StopReturnsWithinItsBoundWhileARequestHangs) {
    HangingPost hang;
    AssistantSession session;
    begin(session, nullptr, hang.post());
    ASSERT_TRUE(session.submit("hello"));
    hang.waitEntered();
    const auto t0 = std::chrono::steady_clock::now();
    // stop(300) reports false because the worker is still blocked. The check allows up to 3 s for
    // the call to return.
    EXPECT_FALSE(session.stop(300));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    hang.release();  // the detached worker ends; the destructor waits for it
}

// With memory per project, each owner's peer id names its own memory file:
// two owners keep two conversations, and going back to the first brings its
// conversation and transcript back.
TEST_F(SessionTest, MemoryPerProjectFollowsTheOwner) {
    // The settings are written before begin, so start reads the project scope.
    writeSettings("ai.memoryScope=project\n");
    InstanceContext* a = createContext();
    InstanceContext* b = createContext();
    // Distinct peer ids give distinct memory file names.
    ASSERT_NE(a->peerId.load(), b->peerId.load());
    ScriptedService service(false, {say("answer for A"), say("answer for B")});
    AssistantSession session;
    begin(session, &service);
    ASSERT_TRUE(session.memoryPerProject());

    session.setGraphOwner(a);
    const std::string pathA = session.memoryPath();
    EXPECT_EQ(pathA, memoryFilePath(true, a->peerId.load()));
    ASSERT_TRUE(session.submit("prompt for A"));
    settle(session);

    session.setGraphOwner(b);
    const std::string pathB = session.memoryPath();
    EXPECT_EQ(pathB, memoryFilePath(true, b->peerId.load()));
    // Switching to an owner with no memory shows an empty transcript and a conversation holding
    // only the system item.
    EXPECT_TRUE(session.transcript().empty());
    EXPECT_EQ(session.conversation().items.size(), 1u);
    ASSERT_TRUE(session.submit("prompt for B"));
    settle(session);

    EXPECT_NE(fileText(pathA).find("answer for A"), std::string::npos);
    EXPECT_EQ(fileText(pathA).find("answer for B"), std::string::npos);
    EXPECT_NE(fileText(pathB).find("answer for B"), std::string::npos);
    EXPECT_EQ(fileText(pathB).find("answer for A"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(memoryFilePath(true, 0)));  // nothing kept for "no owner"

    // Returning to A reloads A's file, as the checks below show.
    session.setGraphOwner(a);
    EXPECT_EQ(session.memoryPath(), pathA);
    EXPECT_TRUE(transcriptHolds(session, "prompt for A"));
    EXPECT_TRUE(transcriptHolds(session, "answer for A"));
    EXPECT_FALSE(transcriptHolds(session, "answer for B"));
    EXPECT_NE(writeJson(session.conversation()).find("answer for A"), std::string::npos);
    EXPECT_TRUE(session.stop(5000));
    // Contexts are released only after stop, once no run can still be using them.
    releaseContext(a);
    releaseContext(b);
}

// The memory scope changes while a run is busy: the run's conversation goes
// to the file it began with, never under the new file's name, and the new
// file's conversation is left as it was.
TEST_F(SessionTest, ScopeChangedWhileBusyKeepsTheRunInItsOwnFile) {
    // The session starts in global scope, so the path is memoryFilePath(false, 0) whatever the
    // owner is.
    writeSettings("ai.memoryScope=global\n");
    InstanceContext* owner = createContext();
    ScriptedService service(false, {call("get_rack"), say("global answer")});
    AssistantSession session;
    begin(session, &service);
    session.setGraphOwner(owner);
    const std::string globalPath = session.memoryPath();
    EXPECT_EQ(globalPath, memoryFilePath(false, 0));

    holdTools_ = true;
    ASSERT_TRUE(session.submit("check the rack"));
    // Waits up to 4 s for the run to start, which parks it in its held tool call.
    for (int i = 0; i < 400 && !session.isBusy(); ++i) std::this_thread::sleep_for(10ms);
    writeSettings("ai.memoryScope=project\n");
    session.reloadSettings();  // the settings panel saved while the run is busy
    const std::string projectPath = session.memoryPath();
    EXPECT_EQ(projectPath, memoryFilePath(true, owner->peerId.load()));
    holdTools_ = false;
    settle(session);

    EXPECT_NE(fileText(globalPath).find("global answer"), std::string::npos);
    EXPECT_NE(fileText(globalPath).find("check the rack"), std::string::npos);
    EXPECT_EQ(fileText(projectPath).find("global answer"), std::string::npos);
    // After the run, the session shows the project file's state: no global answer in the
    // transcript, and only the system item in the conversation.
    EXPECT_FALSE(transcriptHolds(session, "global answer"));
    EXPECT_EQ(session.conversation().items.size(), 1u);
    EXPECT_FALSE(session.isBusy());
    EXPECT_TRUE(session.stop(5000));
    releaseContext(owner);
}

// A key given by the caller is used without the blanks and newline around it.
TEST_F(SessionTest, GivenKeyIsTrimmed) {
    std::string sentKey;
    AssistantSession session;
    AssistantServices services;
    // Records the Authorization header value, so the test can compare what was actually sent.
    services.post = [&](const std::string&, const HeaderList& headers, const std::string&, int) {
        for (const auto& [name, value] : headers)
            if (name == "Authorization") sentKey = value;
        PostResult r;
        r.ok = true;
        r.status = 200;
        // The reply has no usage member, so this test checks only the header.
        r.body = "{\"choices\":[{\"message\":{\"content\":\"hi\"},\"finish_reason\":\"stop\"}]}";
        return r;
    };
    session.setServices(services);
    ChatConfig c = config();
    c.apiKey = "  sk-pasted\r\n";
    session.useConfig(c);
    session.start((dir_ / "ai.settings").string());
    ASSERT_TRUE(session.submit("hello"));
    settle(session);
    // The session adds the "Bearer " prefix to the key with its surrounding spaces and CR/LF
    // removed.
    EXPECT_EQ(sentKey, "Bearer sk-pasted");
    EXPECT_TRUE(session.stop(5000));
}

}  // namespace
}  // namespace zel
