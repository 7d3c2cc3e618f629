// The assistant session over the real WinHTTP transport against the mock
// language-model server (its address in ZEL_MOCK_LLM_URL, set by the test command).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "assistant/assistant_session.h"
#include "assistant/http_transport.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

// Skips every test unless the mock server's address is set, and points APPDATA at a temporary
// directory, so anything the session keeps under APPDATA lands there.
class AgentWire : public ::testing::Test {
protected:
    void SetUp() override {
        const char* url = std::getenv("ZEL_MOCK_LLM_URL");
        if (url == nullptr) GTEST_SKIP() << "ZEL_MOCK_LLM_URL not set: run under tests/mock_llm/mock_llm.py --run";
        url_ = url;
        dir_ = std::filesystem::temp_directory_path() / "zel_agent_wire";
        std::filesystem::create_directories(dir_);
        _putenv_s("APPDATA", dir_.string().c_str());
    }
    // Hands the mock the replies it is to give, as a JSON list; anything but HTTP 200 fails the
    // test.
    void script(const std::string& replies) {
        ASSERT_EQ(postRequest(url_ + "/_mock/script", {}, replies, 5000).status, 200);
    }
    // The requests the mock has received, under a "requests" array whose items carry the raw
    // "body" text.
    JsonValue requests() { return parseJson(postRequest(url_ + "/_mock/requests", {}, "", 5000).body); }
    ChatConfig config(bool messages) {
        ChatConfig c;
        c.protocol = messages ? kAnthropicProtocol : kOpenAiProtocol;
        c.baseUrl = url_ + "/v1";
        c.apiKey = "wire-key";
        c.timeoutMs = 20000;
        return c;
    }
    // Polls up to 1500 times at 20 ms (about 30 s) for the worker to finish. The ASSERT only
    // leaves this helper, so the calling test goes on after a failure.
    static void settle(AssistantSession& s) {
        for (int i = 0; i < 1500 && s.pending(); ++i) std::this_thread::sleep_for(20ms);
        ASSERT_FALSE(s.pending());
    }
    std::string url_;
    std::filesystem::path dir_;
};

// The mock serves a get_loudness call and then text. With integrated -20 against the default -14
// target, the tool reports a gain of 6 dB, which must reach the second request together with the
// call id.
TEST_F(AgentWire, ToolRoundTripInBothDialects) {
    for (bool messages : {false, true}) {
        script(R"([{"tool_calls":[{"id":"call_7","name":"get_loudness","arguments":{}}]},{"text":"It is 6 dB quiet."}])");
        AssistantSession session;
        session.useConfig(config(messages));
        FeatureReport report;
        report.hasData = true;
        report.frames = 480000;
        report.integratedLufs = -20;
        session.setFeatureSnapshot(report);
        session.start((dir_ / "ai.settings").string());
        // Clearing memory first leaves the transcript with just this prompt and its reply.
        session.clearMemory();
        ASSERT_TRUE(session.submit("how loud is it"));
        settle(session);
        const auto t = session.transcript();
        ASSERT_EQ(t.size(), 2u) << messages;
        EXPECT_EQ(t[1].role, "assistant");
        EXPECT_EQ(t[1].text, "It is 6 dB quiet.");
        const JsonValue r = requests();
        const JsonValue* list = r.find("requests");
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->items.size(), 2u);
        const std::string second = stringMember(list->items[1], "body", "");
        EXPECT_NE(second.find("call_7"), std::string::npos);
        // The tool result travels inside the body as escaped JSON text, hence the backslash before
        // the quote in the needle.
        EXPECT_NE(second.find("gainToTargetDb\\\":6"), std::string::npos) << second.substr(0, 2000);
        EXPECT_TRUE(session.stop(5000));
    }
}

// A 500 carrying an error message becomes an "error" transcript entry with that message, and the
// conversation keeps a single item.
TEST_F(AgentWire, HttpErrorBecomesATranscriptError) {
    script(R"([{"status":500,"json":{"error":{"message":"upstream down"}}}])");
    AssistantSession session;
    session.useConfig(config(false));
    session.start((dir_ / "ai.settings").string());
    session.clearMemory();
    ASSERT_TRUE(session.submit("hello"));
    settle(session);
    const auto t = session.transcript();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[1].role, "error");
    EXPECT_NE(t[1].text.find("upstream down"), std::string::npos) << t[1].text;
    EXPECT_EQ(session.conversation().items.size(), 1u);
    EXPECT_TRUE(session.stop(5000));
}

// A request hanging on the service: cancel shows "Stopped." at once and the
// next prompt is served; stop returns within its bound. The hanging request is
// closed (which ends it on Windows; Wine's synchronous WinHTTP waits for its
// time-out instead, so there the stop reports a worker still running).
TEST_F(AgentWire, HangingRequestCancelAndBoundedStop) {
    // Hang, answer, hang: the answer is served to the second prompt and the third request never
    // returns.
    script(R"([{"never_answer":true},{"text":"next one"},{"never_answer":true}])");
    AssistantSession session;
    ChatConfig c = config(false);
    // 3000 ms, so a hanging request is bounded even where closing it does not end it.
    c.timeoutMs = 3000;
    session.useConfig(c);
    session.start((dir_ / "ai.settings").string());
    session.clearMemory();
    // Polls the mock up to 250 times at 20 ms (about 5 s) until it has seen n requests.
    const auto waitForRequests = [&](std::size_t n) {
        for (int i = 0; i < 250 && requests().find("requests")->items.size() < n; ++i) std::this_thread::sleep_for(20ms);
        ASSERT_EQ(requests().find("requests")->items.size(), n);
    };
    ASSERT_TRUE(session.submit("hello"));
    waitForRequests(1);
    // Cancel must leave the session idle and the Stopped message shown without waiting for the
    // hanging request.
    session.cancel();
    EXPECT_FALSE(session.isBusy());
    EXPECT_EQ(session.transcript().back().text, kStoppedMessage);
    ASSERT_TRUE(session.submit("again"));
    settle(session);
    auto t = session.transcript();
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[1].text, kStoppedMessage);
    EXPECT_EQ(t[3].text, "next one");

    ASSERT_TRUE(session.submit("and hang"));
    waitForRequests(3);
    const auto t0 = std::chrono::steady_clock::now();
    // stop(1000) must return within 2.5 s; if it reports a worker still running, it must have
    // waited close to its bound (at least 900 ms).
    const bool stopped = session.stop(1000);
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(waited, 2500ms);
    if (!stopped) EXPECT_GE(waited, 900ms);
}

}  // namespace
}  // namespace zel
