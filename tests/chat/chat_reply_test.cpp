// Reply parsing in both dialects, the error texts, and requestChat's own
// steps (refusals before sending, truncation retry) with a scripted POST.
#include <gtest/gtest.h>

#include <deque>

#include "assistant/chat_client.h"
#include "assistant/transport_failure.h"
#include "assistant/endpoint_policy.h"
#include "tests/chat/chat_test_util.h"

using namespace zel;
using zel::test::json;

TEST(ChatReply, CompletionsAnswers) {
    // A reply with reasoning, four tool calls of mixed shape (arguments as text, arguments as an
    // object, a bare number, a call without an id), and usage with a fractional count and cached
    // tokens.
    ChatReply r = parseCompletionsReply(
        R"({"choices":[{"message":{"content":"Hello","reasoning_content":"why","tool_calls":[)"
        R"({"id":"a","type":"function","function":{"name":"get_rack","arguments":"{\"x\": 1}"}},)"
        R"({"id":"b","function":{"name":"set_channel","arguments":{"gain":-3}}},)"
        R"(7, {"function":{"name":"no_args"}}]},"finish_reason":"tool_calls"}],)"
        R"("usage":{"prompt_tokens":100,"completion_tokens":20.9,"prompt_tokens_details":{"cached_tokens":64}}})");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.content, "Hello");
    EXPECT_EQ(r.reasoningContent, "why");
    ASSERT_EQ(r.toolCalls.size(), 4u);
    EXPECT_EQ(r.toolCalls[0].id, "a");
    EXPECT_EQ(r.toolCalls[0].arguments, "{\"x\": 1}");  // text kept exactly
    EXPECT_EQ(r.toolCalls[1].arguments, "{\"gain\":-3}");  // object written out
    EXPECT_EQ(r.toolCalls[2].name, "");                   // malformed entry still counts
    EXPECT_EQ(r.toolCalls[3].id, "");
    EXPECT_EQ(r.finishReason, "tool_calls");
    EXPECT_FALSE(r.truncated);
    EXPECT_EQ(r.promptTokens, 100);
    // A fractional count is cut down, not rounded: 20.9 becomes 20.
    EXPECT_EQ(r.completionTokens, 20);
    // Cached tokens are read from prompt_tokens_details.
    EXPECT_EQ(r.cachedTokens, 64);

    // Null content is still a valid answer. Length marks it cut off, and a count beyond int range
    // is clamped to 2147483647.
    r = parseCompletionsReply(R"({"choices":[{"message":{"content":null},"finish_reason":"length"}],"usage":{"prompt_tokens":1e300}})");
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.truncated);
    EXPECT_EQ(r.promptTokens, 2147483647);
    // A finish reason of max_tokens also counts as cut off in this dialect.
    EXPECT_TRUE(parseCompletionsReply(R"({"choices":[{"finish_reason":"max_tokens"}]})").truncated);
}

TEST(ChatReply, MessagesAnswers) {
    // Text blocks around a thinking block, a tool use, an unknown block type and a bare number.
    ChatReply r = parseMessagesReply(
        R"({"content":[{"type":"text","text":"wh"},{"type":"thinking","thinking":"plan","signature":"s"},)"
        R"({"type":"text","text":"ole"},{"type":"tool_use","id":"toolu_1","name":"get_rack","input":{"a":[1,2]}},)"
        R"({"type":"image"},3],"stop_reason":"tool_use","usage":{"input_tokens":12,"output_tokens":"7"}})");
    ASSERT_TRUE(r.ok);
    // Text blocks are joined with no separator, so "wh" and "ole" give "whole"; other blocks add
    // nothing.
    EXPECT_EQ(r.content, "whole");
    ASSERT_EQ(r.toolCalls.size(), 1u);
    EXPECT_EQ(r.toolCalls[0].id, "toolu_1");
    EXPECT_EQ(r.toolCalls[0].arguments, "{\"a\":[1,2]}");
    EXPECT_EQ(r.reasoningContent, "plan");
    // Thinking followed by a tool call keeps the blocks for replay.
    EXPECT_TRUE(r.replayBlocks.isArray());
    EXPECT_EQ(r.promptTokens, 12);
    // A token count given as a string reads as zero, and no cached count is reported here.
    EXPECT_EQ(r.completionTokens, 0);
    EXPECT_EQ(r.cachedTokens, 0);
    EXPECT_FALSE(r.truncated);
    EXPECT_TRUE(parseMessagesReply(R"({"content":[],"stop_reason":"max_tokens"})").truncated);
    // Only max_tokens marks a Messages reply as cut off; length does not.
    EXPECT_FALSE(parseMessagesReply(R"({"content":[],"stop_reason":"length"})").truncated);
    // Thinking without tool calls needs no replay.
    EXPECT_TRUE(parseMessagesReply(R"({"content":[{"type":"thinking","thinking":"x"}]})").replayBlocks.isNull());
}

TEST(ChatReply, AnswerlessBodies) {
    struct Case {
        const char* body;
        const char* completions;
        const char* messages;
    } cases[] = {
        {"{}", "no choices", "no content"},
        {"[]", "no choices", "no content"},
        {"7", "no choices", "no content"},
        {R"({"choices":[]})", "no choices", "no content"},
        {R"({"choices":{}, "content":{}})", "no choices", "no content"},
        {R"({"error":{"code":5}})", "provider error", "provider error"},
        {R"({"error":"text"})", "provider error", "provider error"},
        {R"({"error":{"message":"quota exceeded"}})", "quota exceeded", "quota exceeded"},
    };
    // Without an error member, a body lacking the expected array reports no choices or no content.
    // An error member gives its message string when it has one, and provider error otherwise.
    for (const Case& k : cases) {
        EXPECT_EQ(parseCompletionsReply(k.body).error, k.completions) << k.body;
        EXPECT_EQ(parseMessagesReply(k.body).error, k.messages) << k.body;
        EXPECT_FALSE(parseCompletionsReply(k.body).ok);
    }
    // Unparsable text, including the empty string, gives the parser's message after a json:
    // prefix.
    EXPECT_EQ(parseCompletionsReply("<html>").error.rfind("json: ", 0), 0u);
    EXPECT_EQ(parseMessagesReply("").error.rfind("json: ", 0), 0u);
}

TEST(ChatReply, StatusTexts) {
    // Status 0 means no HTTP answer arrived.
    EXPECT_EQ(httpStatusText(0), "network error");
    EXPECT_EQ(httpStatusText(401), "HTTP 401 (authentication failed - check API key)");
    EXPECT_EQ(httpStatusText(402), "HTTP 402 (payment required / insufficient credits)");
    EXPECT_EQ(httpStatusText(404), "HTTP 404 (not found - check base URL)");
    EXPECT_EQ(httpStatusText(503), "HTTP 503 (service unavailable)");
    // Codes without a text of their own, such as 418 or a 3xx, fall back to HTTP error.
    EXPECT_EQ(httpStatusText(418), "HTTP error");
    EXPECT_EQ(httpStatusText(302), "HTTP error");
}

namespace {

// A POST function answering from a list and remembering what it was given.
struct ScriptedPost {
    // Answers are given in order, one per call; once they run out, each call gets a default
    // PostResult.
    std::deque<PostResult> answers;
    std::vector<std::string> bodies;
    std::vector<std::string> urls;
    int timeout = 0;
    // The returned function captures this, so the ScriptedPost must outlive every call made
    // through it.
    PostFunction function() {
        return [this](const std::string& url, const HeaderList&, const std::string& body, int timeoutMs) {
            urls.push_back(url);
            bodies.push_back(body);
            // Only the latest call's timeout is kept.
            timeout = timeoutMs;
            PostResult r = answers.empty() ? PostResult{} : answers.front();
            if (!answers.empty()) answers.pop_front();
            return r;
        };
    }
};

// Builds a result the way a transport would: ok only for a 2xx status with no error text.
PostResult answer(int status, const std::string& body, const std::string& error = "") {
    PostResult r;
    r.status = status;
    r.body = body;
    r.error = error;
    r.ok = error.empty() && status >= 200 && status <= 299;
    return r;
}

// An empty answer cut off by the token limit, which is the case that triggers a retry.
const char* kCutOff = R"({"choices":[{"message":{"content":""},"finish_reason":"length"}]})";

// A key must be set, or requestChat refuses before sending.
ChatConfig configured() {
    ChatConfig c;
    c.apiKey = "sk-secret-1234";
    return c;
}

}  // namespace

TEST(ChatRequest, RefusedBeforeSending) {
    // A missing key is reported before a missing base URL. Plain http to a public host or address
    // is refused, whatever the case of the scheme.
    struct Case {
        const char* key;
        const char* base;
        std::string error;
    } cases[] = {
        {"", "https://api.deepseek.com", "missing API key (BYOK: configure it in settings)"},
        {"", "", "missing API key (BYOK: configure it in settings)"},
        {"k", "", "missing base URL"},
        {"k", "http://api.example.com/v1", kInsecureEndpointError},
        {"k", "HTTP://8.8.8.8:80", kInsecureEndpointError},
    };
    for (const Case& k : cases) {
        ScriptedPost post;
        ChatConfig c;
        c.apiKey = k.key;
        c.baseUrl = k.base;
        const ChatReply r = requestChat(c, json("[]"), json("[]"), post.function());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, k.error) << k.base;
        EXPECT_TRUE(post.bodies.empty()) << "nothing may be sent for " << k.base;
    }
    ScriptedPost post;
    post.answers.push_back(answer(200, R"({"choices":[{"message":{"content":"ok"}}]})"));
    ChatConfig c = configured();
    // Plain http to a private LAN address goes through.
    c.baseUrl = "http://192.168.1.20:1234/v1/";
    EXPECT_EQ(requestChat(c, json("[]"), json("[]"), post.function()).content, "ok");
    EXPECT_EQ(post.urls, std::vector<std::string>{"http://192.168.1.20:1234/v1/chat/completions"});
    // Requests wait up to 120000 ms, which is two minutes.
    EXPECT_EQ(post.timeout, 120000);
}

TEST(ChatRequest, TruncationRetryDoublesOnceAndRestores) {
    // A cut-off empty answer is retried once, with max_tokens doubled and capped at 32768. 8192
    // gives 16384, 20000 gives 32768 rather than 40000, and 32767 gives 32768. At 32768 or 0 there
    // is no room to grow, so there is no retry.
    struct Case {
        int maxTokens;
        int retried;  // 0: no second request
        const char* second;
    } cases[] = {
        {8192, 16384, kCutOff},
        {20000, 32768, kCutOff},
        {32767, 32768, R"({"choices":[{"message":{"content":"done"}}]})"},
        {32768, 0, ""},
        {0, 0, ""},
    };
    for (const Case& k : cases) {
        ScriptedPost post;
        // A second retry would take the third answer, so at most two bodies shows the retry
        // happens only once.
        post.answers = {answer(200, kCutOff), answer(200, k.second), answer(200, kCutOff)};
        ChatConfig c = configured();
        c.maxTokens = k.maxTokens;
        const ChatReply r = requestChat(c, json("[]"), json("[]"), post.function());
        // The caller's config keeps its own limit after the call.
        EXPECT_EQ(c.maxTokens, k.maxTokens);
        ASSERT_EQ(post.bodies.size(), k.retried ? 2u : 1u) << k.maxTokens;
        if (k.retried) {
            EXPECT_EQ(numberMember(json(post.bodies[1]), "max_tokens", 0), k.retried);
        }
        // Even a cut-off answer after the retry counts as ok.
        EXPECT_TRUE(r.ok);
    }
    // A cut-off answer with text or tool calls is not resent.
    ScriptedPost post;
    post.answers = {answer(200, R"({"content":[{"type":"text","text":"half"}],"stop_reason":"max_tokens"})")};
    ChatConfig c = configured();
    c.protocol = "anthropic";
    c.baseUrl = kAnthropicBaseUrl;
    // The reply stays flagged as cut off, and the single request is all that is sent.
    EXPECT_TRUE(requestChat(c, json("[]"), json("[]"), post.function()).truncated);
    EXPECT_EQ(post.bodies.size(), 1u);
}

TEST(ChatRequest, FailureTexts) {
    // The status text is joined to the provider's message after a colon, with the key inside that
    // message replaced by [API key]. A transport error text is used as is, even when the status
    // reads 200.
    struct Case {
        PostResult result;
        std::string error;
    } cases[] = {
        {answer(401, R"({"error":{"message":"Incorrect API key provided: sk-secret-1234"}})"),
         "HTTP 401 (authentication failed - check API key): Incorrect API key provided: [API key]"},
        {answer(401, ""), "HTTP 401 (authentication failed - check API key)"},
        {answer(429, R"({"error":{"message":"slow down"}})"), "HTTP 429 (rate limited): slow down"},
        {answer(500, "<html>oops</html>"), "HTTP 500 (provider error)"},
        {answer(302, ""), "HTTP error"},
        {answer(0, "", ""), "network error"},
        {answer(0, "", "WinHttpSendRequest failed (12029)"), "WinHttpSendRequest failed (12029)"},
        {answer(200, std::string(10, 'x'), "response too large (over 16 MiB)"), "response too large (over 16 MiB)"},
        {answer(200, "not json"), "json: "},
        {answer(200, "{}"), "no choices"},
    };
    for (const Case& k : cases) {
        ScriptedPost post;
        post.answers = {k.result};
        ChatConfig c = configured();
        const ChatReply r = requestChat(c, json("[]"), json("[]"), post.function());
        EXPECT_FALSE(r.ok);
        // The parser's message varies, so only its prefix is checked.
        if (k.error == "json: ") {
            EXPECT_EQ(r.error.rfind("json: ", 0), 0u) << r.error;
        } else {
            EXPECT_EQ(r.error, k.error);
        }
        EXPECT_EQ(post.bodies.size(), 1u) << "no retry on errors: " << k.error;
    }
}

// Transport failures in words, each keeping the call's own text whole.
TEST(ChatRequest, TransportFailuresInWords) {
    // Each transport call and code, with a 90000 ms limit, and the words its text should start
    // with.
    const struct {
        const char* call;
        unsigned long code;
        const char* words;  // empty: the call's text alone
    } cases[] = {
        {"WinHttpSendRequest", 12007, "the host name could not be resolved"},
        {"WinHttpSendRequest", 12029, "the connection was refused"},
        {"WinHttpSendRequest", 12175, "the secure connection failed (certificate or TLS)"},
        {"WinHttpSendRequest", 12045, "the secure connection failed (certificate or TLS)"},
        {"WinHttpReceiveResponse", 12002, "no answer within 90 s, the limit for each step of a request (reasoning "
                                          "models at high effort may need longer)"},
        {"WinHttpReceiveResponse", 10060, "no answer within 90 s"},
        {"WinHttpReceiveResponse", 12030, "the connection was closed"},
        {"WinHttpSendRequest", 5, ""},
    };
    for (const auto& k : cases) {
        // The call's own text, in the form the transport reports it.
        const std::string own = std::string(k.call) + " failed (" + std::to_string(k.code) + ")";
        const std::string text = transportFailureText(k.call, k.code, 90000);
        if (std::string(k.words).empty()) {
            // An unknown code, 5 here, gives the call's own text alone.
            EXPECT_EQ(text, own);
        } else {
            EXPECT_EQ(text.rfind(k.words, 0), 0u) << text;
            // A known code puts the call's own text last, in parentheses after the words.
            EXPECT_EQ(text.substr(text.size() - own.size() - 1), own + ")") << text;
        }
    }
}
