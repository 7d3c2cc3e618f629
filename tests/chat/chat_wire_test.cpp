// The chat client through the real WinHTTP transport against the mock
// language-model server (tests/mock_llm/mock_llm.py), whose address the test
// command puts into ZEL_MOCK_LLM_URL. Each test loads a script of replies
// into the server and reads back what the server received.
#include <gtest/gtest.h>

#include "assistant/assistant_settings.h"
#include "assistant/chat_client.h"
#include "assistant/endpoint_policy.h"
#include "assistant/memory_file.h"
#include "base/base64.h"
#include "base/env.h"
#include "base/log.h"
#include "tests/chat/chat_test_util.h"
#include "tests/chat/test_folder.h"

using namespace zel;
using zel::test::json;
using zel::test::memberNames;
using zel::test::Names;

namespace {

class MockLlm : public ::testing::Test {
protected:
    void SetUp() override {
        url_ = envVar("ZEL_MOCK_LLM_URL").value_or("");
        if (url_.empty()) GTEST_SKIP() << "ZEL_MOCK_LLM_URL is not set: run through tests/mock_llm/mock_llm.py --run";
    }

    void script(const std::string& replies) {
        const PostResult r = postRequest(url_ + "/_mock/script", {}, replies, 5000);
        ASSERT_EQ(r.status, 200) << r.error;
    }

    // Every request the server received since the last script.
    std::vector<JsonValue> requests() {
        const PostResult r = postRequest(url_ + "/_mock/requests", {}, "", 5000);
        EXPECT_EQ(r.status, 200) << r.error;
        return json(r.body).find("requests")->items;
    }

    static HeaderList headersOf(const JsonValue& request) {
        HeaderList out;
        for (const JsonValue& h : request.find("headers")->items) out.emplace_back(h.items[0].string, h.items[1].string);
        return out;
    }

    static std::string header(const JsonValue& request, const std::string& name) {
        for (const auto& [n, v] : headersOf(request)) {
            std::string a = n, b = name;
            for (char& c : a) c = static_cast<char>(tolower(c));
            for (char& c : b) c = static_cast<char>(tolower(c));
            if (a == b) return v;
        }
        return "<missing>";
    }

    ChatConfig config(const std::string& protocol, const std::string& model, const std::string& path = "/v1/") {
        ChatConfig c;
        c.protocol = protocol;
        c.model = model;
        c.baseUrl = url_ + path;
        c.apiKey = "sk-wire-test-0123456789";
        c.timeoutMs = 5000;
        return c;
    }

    std::string url_;
};

const char* kTools = R"([{"type":"function","function":{"name":"get_rack","description":"The graph.",)"
                     R"("parameters":{"type":"object","properties":{}}}},)"
                     R"({"type":"function","function":{"name":"set_channel","description":"A mixer channel.",)"
                     R"("parameters":{"type":"object","properties":{"gain":{"type":"number"}}}}}])";

// The order in which `names` appear among the request's header names.
std::vector<std::string> headerOrder(const HeaderList& headers, const Names& names) {
    std::vector<std::string> seen;
    for (const auto& [n, v] : headers)
        for (const std::string& want : names)
            if (n == want) seen.push_back(n);
    return seen;
}

}  // namespace

TEST_F(MockLlm, CompletionsRequestOnTheWire) {
    script(R"([{"text":"Hello from the mock","usage":{"prompt_tokens":11,"completion_tokens":4,"cached_tokens":3}}])");
    ChatConfig c = config("openai", "deepseek-flash", "/v1///");
    c.reasoningEffort = "high";
    const JsonValue messages = json(R"([{"role":"system","content":"sys"},{"role":"user","content":"混音 hello"}])");
    const ChatReply r = requestChat(c, messages, json(kTools));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.content, "Hello from the mock");
    EXPECT_EQ(r.promptTokens, 11);
    EXPECT_EQ(r.completionTokens, 4);
    EXPECT_EQ(r.cachedTokens, 3);

    const auto got = requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(stringMember(got[0], "method", ""), "POST");
    EXPECT_EQ(stringMember(got[0], "path", ""), "/v1/chat/completions");
    const HeaderList headers = headersOf(got[0]);
    EXPECT_EQ(headerOrder(headers, {"Content-Type", "Accept", "Authorization"}),
              (Names{"Content-Type", "Accept", "Authorization"}));
    EXPECT_EQ(header(got[0], "Content-Type"), "application/json");
    EXPECT_EQ(header(got[0], "Accept"), "application/json");
    EXPECT_EQ(header(got[0], "Authorization"), "Bearer sk-wire-test-0123456789");
    EXPECT_EQ(header(got[0], "User-Agent"), "ZELAnalyzer/0.1");
    EXPECT_EQ(header(got[0], "x-api-key"), "<missing>");
    const JsonValue body = json(stringMember(got[0], "body", ""));
    EXPECT_EQ(memberNames(body),
              (Names{"model", "messages", "temperature", "max_tokens", "reasoning_effort", "tools", "tool_choice"}));
    EXPECT_EQ(writeJson(*body.find("messages")), writeJson(messages));
    EXPECT_EQ(writeJson(body), writeJson(buildCompletionsBody(c, messages, json(kTools))));

    // The reasoning-model family on the same wire.
    script(R"([{"text":"ok"}])");
    c = config("openai", "gpt-5-mini");
    ASSERT_TRUE(requestChat(c, messages, JsonValue::array()).ok);
    EXPECT_EQ(memberNames(json(stringMember(requests().at(0), "body", ""))),
              (Names{"model", "messages", "max_completion_tokens"}));
}

TEST_F(MockLlm, MessagesRequestOnTheWire) {
    script(R"([{"text":"Bonjour","tool_calls":[{"id":"toolu_9","name":"set_channel","arguments":{"gain":-3.5}}],)"
           R"("usage":{"prompt_tokens":21,"completion_tokens":8}}])");
    ChatConfig c = config("anthropic", "claude-sonnet-5-5");
    const JsonValue messages = json(R"([{"role":"system","content":"A"},{"role":"system","content":"B"},)"
                                    R"({"role":"user","content":"hi"}])");
    const ChatReply r = requestChat(c, messages, json(kTools));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.content, "Bonjour");
    ASSERT_EQ(r.toolCalls.size(), 1u);
    EXPECT_EQ(r.toolCalls[0].id, "toolu_9");
    EXPECT_EQ(r.toolCalls[0].name, "set_channel");
    EXPECT_EQ(r.toolCalls[0].arguments, R"({"gain":-3.5})");
    EXPECT_EQ(r.finishReason, "tool_use");
    EXPECT_EQ(r.promptTokens, 21);
    EXPECT_EQ(r.completionTokens, 8);

    const auto got = requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(stringMember(got[0], "path", ""), "/v1/messages");
    EXPECT_EQ(headerOrder(headersOf(got[0]), {"Content-Type", "Accept", "x-api-key", "anthropic-version"}),
              (Names{"Content-Type", "Accept", "x-api-key", "anthropic-version"}));
    EXPECT_EQ(header(got[0], "x-api-key"), "sk-wire-test-0123456789");
    EXPECT_EQ(header(got[0], "anthropic-version"), "2023-06-01");
    EXPECT_EQ(header(got[0], "Authorization"), "<missing>");
    const JsonValue body = json(stringMember(got[0], "body", ""));
    EXPECT_EQ(memberNames(body), (Names{"model", "max_tokens", "temperature", "messages", "system", "tools"}));
    EXPECT_EQ(stringMember(body, "system", ""), "A\n\nB");
    EXPECT_EQ(writeJson(*body.find("messages")), R"([{"role":"user","content":"hi"}])");

    script(R"([{"text":"ok"}])");
    c.reasoningEffort = "max";
    ASSERT_TRUE(requestChat(c, messages, JsonValue::array()).ok);
    EXPECT_EQ(memberNames(json(stringMember(requests().at(0), "body", ""))),
              (Names{"model", "max_tokens", "thinking", "output_config", "messages", "system"}));
}

// Two rounds of a tool loop, the conversation extended the way the agent loop
// extends it: the second request must carry the first round's three calls and
// their results (in the Messages dialect all three results in one user
// message, which the mock refuses in any other form).
TEST_F(MockLlm, TwoRoundToolLoopInBothDialects) {
    for (const char* protocol : {"openai", "anthropic"}) {
        SCOPED_TRACE(protocol);
        script(R"([{"reasoning":"need the graph","tool_calls":[{"id":"call_a","name":"get_rack","arguments":"{}"},)"
               R"({"id":"call_b","name":"set_channel","arguments":{"gain":-6}},)"
               R"({"id":"call_c","name":"get_mixer","arguments":{}}]},)"
               R"({"text":"Set the gain to -6 dB.","usage":{"prompt_tokens":50,"completion_tokens":9}}])");
        ChatConfig c = config(protocol, "deepseek-flash");
        JsonValue conversation = json(R"([{"role":"system","content":"sys"},{"role":"user","content":"lower it"}])");
        const JsonValue tools = json(kTools);
        ChatReply first = requestChat(c, conversation, tools);
        ASSERT_TRUE(first.ok) << first.error;
        ASSERT_EQ(first.toolCalls.size(), 3u);
        EXPECT_EQ(first.reasoningContent, "need the graph");
        pushItem(conversation, assistantMessage(first));
        for (const ToolCall& call : first.toolCalls) {
            JsonValue result = JsonValue::object();
            setMember(result, "role", "tool");
            setMember(result, "tool_call_id", call.id);
            setMember(result, "name", call.name);
            setMember(result, "content", "{\"ok\":\"" + call.name + "\"}");
            pushItem(conversation, result);
        }
        ChatReply second = requestChat(c, conversation, tools);
        ASSERT_TRUE(second.ok) << second.error;
        EXPECT_EQ(second.content, "Set the gain to -6 dB.");

        const auto got = requests();
        ASSERT_EQ(got.size(), 2u);
        const JsonValue sent = *json(stringMember(got[1], "body", "")).find("messages");
        if (std::string(protocol) == "openai") {
            ASSERT_EQ(sent.items.size(), 6u);
            EXPECT_EQ(writeJson(sent.items[2]),
                      R"({"role":"assistant","content":"","reasoning_content":"need the graph","tool_calls":[)"
                      R"({"id":"call_a","type":"function","function":{"name":"get_rack","arguments":"{}"}},)"
                      R"({"id":"call_b","type":"function","function":{"name":"set_channel","arguments":"{\"gain\":-6}"}},)"
                      R"({"id":"call_c","type":"function","function":{"name":"get_mixer","arguments":"{}"}}]})");
            EXPECT_EQ(writeJson(sent.items[3]),
                      R"({"role":"tool","tool_call_id":"call_a","name":"get_rack","content":"{\"ok\":\"get_rack\"}"})");
            EXPECT_EQ(stringMember(sent.items[4], "tool_call_id", ""), "call_b");
            EXPECT_EQ(stringMember(sent.items[5], "tool_call_id", ""), "call_c");
        } else {
            ASSERT_EQ(sent.items.size(), 3u);
            // The thinking block goes back verbatim with its signature, before the calls.
            EXPECT_EQ(writeJson(sent.items[1]),
                      R"({"role":"assistant","content":[{"type":"thinking","thinking":"need the graph",)"
                      R"("signature":"mock-signature"},{"type":"tool_use","id":"call_a","name":"get_rack","input":{}},)"
                      R"({"type":"tool_use","id":"call_b","name":"set_channel","input":{"gain":-6}},)"
                      R"({"type":"tool_use","id":"call_c","name":"get_mixer","input":{}}]})");
            EXPECT_EQ(writeJson(sent.items[2]),
                      R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"call_a",)"
                      R"("content":"{\"ok\":\"get_rack\"}"},)"
                      R"({"type":"tool_result","tool_use_id":"call_b","content":"{\"ok\":\"set_channel\"}"},)"
                      R"({"type":"tool_result","tool_use_id":"call_c","content":"{\"ok\":\"get_mixer\"}"}]})");
        }
    }
}

TEST_F(MockLlm, TruncatedEmptyAnswerIsSentOnceMore) {
    script(R"([{"text":"","finish_reason":"length"},{"text":"whole answer"}])");
    ChatConfig c = config("openai", "deepseek-flash");
    c.maxTokens = 8192;
    const ChatReply r = requestChat(c, json(R"([{"role":"user","content":"x"}])"), JsonValue::array());
    EXPECT_EQ(r.content, "whole answer");
    EXPECT_EQ(c.maxTokens, 8192);
    const auto got = requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(numberMember(json(stringMember(got[0], "body", "")), "max_tokens", 0), 8192);
    EXPECT_EQ(numberMember(json(stringMember(got[1], "body", "")), "max_tokens", 0), 16384);
}

TEST_F(MockLlm, ErrorTable) {
    struct Case {
        const char* name;
        const char* reply;  // one scripted reply; empty: no request expected
        std::string expect;
    } cases[] = {
        {"401 with a message",
         R"({"status":401,"json":{"error":{"message":"Incorrect API key provided: sk-wire-test-0123456789"}}})",
         "HTTP 401 (authentication failed - check API key): Incorrect API key provided: [API key]"},
        {"401 without a body", R"({"status":401,"body":""})", "HTTP 401 (authentication failed - check API key)"},
        {"429 with Retry-After",
         R"({"status":429,"headers":{"Retry-After":"20"},"json":{"error":{"message":"Rate limit reached"}}})",
         "HTTP 429 (rate limited): Rate limit reached"},
        {"500 with HTML", R"({"status":500,"content_type":"text/html","body":"<html><body>Bad</body></html>"})",
         "HTTP 500 (provider error)"},
        {"402", R"({"status":402,"json":{"error":{"message":"Insufficient Balance"}}})",
         "HTTP 402 (payment required / insufficient credits): Insufficient Balance"},
        {"redirect not followed", R"({"status":307,"headers":{"Location":"http://127.0.0.1:9/v1/chat/completions"},"body":""})",
         "HTTP error"},
        {"200 not JSON", R"({"body":"Service temporarily unavailable"})", "json: bad number"},
        {"200 cut off", R"({"text":"a long answer that is cut","cut_after":40})", "json: unterminated string"},
        {"200 empty object", R"({"json":{}})", "no choices"},
        {"200 error without message", R"({"json":{"error":{"type":"x"}}})", "provider error"},
        {"over the size cap", R"({"body_bytes":17000000})", "response too large (over 16 MiB)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        script(std::string("[") + k.reply + "]");
        ChatConfig c = config("openai", "deepseek-flash");
        const ChatReply r = requestChat(c, json(R"([{"role":"user","content":"x"}])"), JsonValue::array());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, k.expect);
        EXPECT_EQ(requests().size(), 1u) << "exactly one request, no retry";
    }
    // The Messages dialect's empty answer.
    script(R"([{"json":{}}])");
    ChatConfig c = config("anthropic", "claude-haiku-5-5");
    EXPECT_EQ(requestChat(c, json("[]"), JsonValue::array()).error, "no content");
}

TEST_F(MockLlm, NothingSentWithoutKeyOrToAPublicPlainHost) {
    script("[]");
    ChatConfig c = config("openai", "deepseek-flash");
    c.apiKey.clear();
    EXPECT_EQ(requestChat(c, json("[]"), JsonValue::array()).error, "missing API key (BYOK: configure it in settings)");
    c = config("openai", "deepseek-flash");
    c.baseUrl.clear();
    EXPECT_EQ(requestChat(c, json("[]"), JsonValue::array()).error, "missing base URL");
    c = config("openai", "deepseek-flash");
    c.baseUrl = "http://api.deepseek.com";
    EXPECT_EQ(requestChat(c, json("[]"), JsonValue::array()).error, kInsecureEndpointError);
    EXPECT_EQ(requests().size(), 0u);
    // The transport refuses on its own too, on the host it would connect to.
    EXPECT_EQ(postRequest("http://93.184.215.14/v1/chat/completions", {}, "{}", 1000).error, kInsecureEndpointError);
    EXPECT_EQ(postRequest("not a url", {}, "{}", 1000).error, "WinHttpCrackUrl failed");
}

TEST_F(MockLlm, ClosedPortAndSilentServer) {
    // Port 9 (discard) has no listener on a test machine.
    ChatConfig c = config("openai", "deepseek-flash");
    c.baseUrl = "http://127.0.0.1:9/v1";
    ChatReply r = requestChat(c, json("[]"), JsonValue::array());
    EXPECT_EQ(r.error, "the connection was refused - nothing answers at that address and port "
                       "(WinHttpSendRequest failed (12029))");

    script(R"([{"never_answer":true}])");
    c = config("openai", "deepseek-flash");
    c.timeoutMs = 1500;
    r = requestChat(c, json("[]"), JsonValue::array());
    // The time-out code: ERROR_WINHTTP_TIMEOUT on Windows; Wine reports the socket's WSAETIMEDOUT.
    const std::string words = "no answer within 2 s, the limit for each step of a request (reasoning models at high "
                              "effort may need longer) ";
    EXPECT_TRUE(r.error == words + "(WinHttpReceiveResponse failed (12002))" ||
                r.error == words + "(WinHttpReceiveResponse failed (10060))")
        << r.error;
    EXPECT_EQ(requests().size(), 1u);
}

// The key goes from the settings panel's field to the service and nowhere
// else: not into the settings file in clear, not into the memory file (also
// when the service quotes it back in an error) and not into the log.
TEST_F(MockLlm, KeyLeavesNoTraceOnDisk) {
    const auto dir = zel::test::freshFolder("wire_key_trace");
    setEnvVar("APPDATA", (dir / "appdata").string().c_str());
    setEnvVar("TEMP", dir.string().c_str());
    const std::string key = "sk-trace-9f8e7d6c5b4a";
    const std::string settingsPath = (dir / "appdata" / "ZELAnalyzer" / "ai.settings").string();
    std::filesystem::create_directories(dir / "appdata");
    {
        SettingsFile panel;
        panel.readSettingsFile(settingsPath);
        panel.setSettingValue("ai.baseUrl", url_ + "/v1");
        ASSERT_TRUE(panel.setProtectedSetting("ai.apiKey", key));
        ASSERT_TRUE(panel.writeSettingsFile());
    }
    SettingsFile settings;
    ASSERT_TRUE(settings.readSettingsFile(settingsPath));
    AssistantSettings loaded = readAssistantSettings(settings);
    ASSERT_TRUE(loaded.configured());

    script(R"([{"status":401,"json":{"error":{"message":"Incorrect API key provided: )" + key + R"("}}}])");
    const ChatReply r = requestChat(loaded.config, json(R"([{"role":"user","content":"hi"}])"), JsonValue::array());
    EXPECT_EQ(r.error, "HTTP 401 (authentication failed - check API key): Incorrect API key provided: [API key]");
    EXPECT_EQ(header(requests().at(0), "Authorization"), "Bearer " + key);

    ConversationMemory memory;
    memory.conversation = json(R"([{"role":"system","content":"S"},{"role":"user","content":"hi"}])");
    memory.transcript = {{"user", "hi"}, {"error", r.error}};
    ASSERT_TRUE(saveMemoryFile(memoryFilePath(false, 0), memory, 90000, nullptr));
    ASSERT_TRUE(saveMemoryFile(memoryFilePath(true, 42), memory, 90000, nullptr));
    flushLog();

    const std::string encoded = base64Encode(key.data(), key.size());
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        const std::string text = zel::test::fileText(entry.path());
        EXPECT_EQ(text.find(key), std::string::npos) << entry.path();
        EXPECT_EQ(text.find(encoded), std::string::npos) << entry.path();
    }
    EXPECT_EQ(files, 4);  // settings, two memory files, the log
}

// Reasoning a service produced goes back to that service only: after a switch
// of base URL the mock receives no reasoning_content, and back on the first
// service it receives it again.
TEST_F(MockLlm, ReasoningStaysWithTheServiceThatProducedIt) {
    script(R"([{"reasoning":"think about the rack","tool_calls":[{"id":"call_r","name":"get_rack","arguments":"{}"}]},)"
           R"({"text":"second"},{"text":"third"}])");
    ChatConfig first = config("openai", "deepseek-flash", "/v1");
    JsonValue conversation = json(R"([{"role":"system","content":"sys"},{"role":"user","content":"look"}])");
    const ChatReply reply = requestChat(first, conversation, json(kTools));
    ASSERT_TRUE(reply.ok) << reply.error;
    pushItem(conversation, assistantMessage(reply));
    pushItem(conversation, json(R"({"role":"tool","tool_call_id":"call_r","name":"get_rack","content":"{}"})"));

    ChatConfig other = config("openai", "deepseek-flash", "/other/v1");
    ASSERT_TRUE(requestChat(other, conversation, json(kTools)).ok);
    ASSERT_TRUE(requestChat(first, conversation, json(kTools)).ok);
    const auto got = requests();
    ASSERT_EQ(got.size(), 3u);
    const std::string toOther = stringMember(got[1], "body", "");
    const std::string backToFirst = stringMember(got[2], "body", "");
    EXPECT_EQ(stringMember(got[1], "path", ""), "/other/v1/chat/completions");
    EXPECT_EQ(toOther.find("reasoning_content"), std::string::npos) << toOther;
    EXPECT_EQ(toOther.find("replay_service"), std::string::npos);
    EXPECT_NE(toOther.find("call_r"), std::string::npos);
    EXPECT_NE(backToFirst.find(R"("reasoning_content":"think about the rack")"), std::string::npos) << backToFirst;
}
