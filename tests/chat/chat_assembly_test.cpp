// Request assembly for both dialects: URL, headers, members and their order,
// and how the conversation is carried into the Messages dialect.
#include <gtest/gtest.h>

#include "assistant/chat_client.h"
#include "tests/chat/chat_test_util.h"

using namespace zel;
using zel::test::json;
using zel::test::memberNames;
using zel::test::Names;

namespace {

// A conversation that exercises every conversion: two system messages, and an assistant turn with
// reasoning, a recorded service and two tool calls. Then come their two results, a call whose
// arguments are not JSON, a result without content, an empty assistant message and a closing user
// prompt.
const char* kConversation = R"([
  {"role":"system","content":"A"},
  {"role":"system","content":"B"},
  {"role":"user","content":"insert a compressor"},
  {"role":"assistant","content":"Looking at the graph.","reasoning_content":"think first","replay_service":"https://api.deepseek.com",
   "tool_calls":[{"id":"call_1","type":"function","function":{"name":"get_rack","arguments":"{}"}},
                 {"id":"call_2","type":"function","function":{"name":"list_plugins","arguments":"{\"filter\":\"comp\"}"}}]},
  {"role":"tool","tool_call_id":"call_1","name":"get_rack","content":"{\"nodes\":[]}"},
  {"role":"tool","tool_call_id":"call_2","name":"list_plugins","content":"[]"},
  {"role":"assistant","content":"","tool_calls":[{"id":"call_3","type":"function","function":{"name":"get_mixer","arguments":"not json"}}]},
  {"role":"tool","tool_call_id":"call_3","name":"get_mixer"},
  {"role":"assistant","content":""},
  {"role":"user","content":"go on"}
])";

// Three tools: one with parameters, one without, and one whose type is not function.
const char* kTools = R"([
  {"type":"function","function":{"name":"get_rack","description":"The graph.","parameters":{"type":"object","properties":{}}}},
  {"type":"function","function":{"name":"no_params","description":"Nothing."}},
  {"type":"other"}
])";

}  // namespace

TEST(ChatAssembly, JoinUrlKeepsExactlyOneSlash) {
    EXPECT_EQ(joinUrl("https://api.deepseek.com", "/chat/completions"), "https://api.deepseek.com/chat/completions");
    EXPECT_EQ(joinUrl("https://api.deepseek.com/", "/chat/completions"), "https://api.deepseek.com/chat/completions");
    // All trailing slashes of the base are dropped, and the path brings its own.
    EXPECT_EQ(joinUrl("https://x/v1///", "/messages"), "https://x/v1/messages");
    // An empty base leaves the path alone.
    EXPECT_EQ(joinUrl("", "/messages"), "/messages");
}

TEST(ChatAssembly, UrlAndHeadersPerDialect) {
    ChatConfig c;
    c.apiKey = "sk-test";
    c.baseUrl = "https://h/v1/";
    // The Completions dialect posts to chat/completions and sends the key as a bearer token.
    EXPECT_EQ(chatUrl(c), "https://h/v1/chat/completions");
    EXPECT_EQ(chatHeaders(c), (HeaderList{{"Content-Type", "application/json"},
                                          {"Accept", "application/json"},
                                          {"Authorization", "Bearer sk-test"}}));
    // The Messages dialect posts to messages and sends the key in its own header, followed by a
    // version header.
    c.protocol = "anthropic";
    EXPECT_EQ(chatUrl(c), "https://h/v1/messages");
    EXPECT_EQ(chatHeaders(c), (HeaderList{{"Content-Type", "application/json"},
                                          {"Accept", "application/json"},
                                          {"x-api-key", "sk-test"},
                                          {"anthropic-version", "2023-06-01"}}));
    // The match is exact: a different case, a trailing space, another name or an empty string all
    // select the Completions dialect.
    for (const char* other : {"Anthropic", "anthropic ", "openai", ""}) {
        c.protocol = other;
        EXPECT_FALSE(c.messagesDialect()) << other;
    }
}

TEST(ChatAssembly, CompletionsMembersPerModelFamily) {
    // The model name chooses the token member. The gpt-5 and o-series names get
    // max_completion_tokens and no temperature; others, including an empty name, get temperature
    // and max_tokens. A non-empty effort adds reasoning_effort after the token member and before
    // tools, whatever the model.
    struct Case {
        const char* model;
        const char* effort;
        bool tools;
        Names members;
    } cases[] = {
        {"deepseek-flash", "", true, {"model", "messages", "temperature", "max_tokens", "tools", "tool_choice"}},
        {"claude-sonnet-5-5", "", false, {"model", "messages", "temperature", "max_tokens"}},
        {"", "", false, {"model", "messages", "temperature", "max_tokens"}},
        {"gpt-5-mini", "", true, {"model", "messages", "max_completion_tokens", "tools", "tool_choice"}},
        {"o4-mini", "high", false, {"model", "messages", "max_completion_tokens", "reasoning_effort"}},
        {"o1", "", false, {"model", "messages", "max_completion_tokens"}},
        {"o3-pro", "", false, {"model", "messages", "max_completion_tokens"}},
        {"gpt-4o", "max", false, {"model", "messages", "temperature", "max_tokens", "reasoning_effort"}},
        {"deepseek-flash", "high", true,
         {"model", "messages", "temperature", "max_tokens", "reasoning_effort", "tools", "tool_choice"}},
    };
    // An empty tool array adds neither tools nor tool_choice.
    const JsonValue tools = json(kTools);
    for (const Case& k : cases) {
        ChatConfig c;
        c.model = k.model;
        c.reasoningEffort = k.effort;
        const JsonValue body = buildCompletionsBody(c, json(kConversation), k.tools ? tools : JsonValue::array());
        EXPECT_EQ(memberNames(body), k.members) << k.model << " / " << k.effort;
        // The model member is written even when it is empty.
        EXPECT_EQ(stringMember(body, "model", "?"), k.model);
        if (!std::string(k.effort).empty()) {
            EXPECT_EQ(stringMember(body, "reasoning_effort", ""), k.effort);
        }
    }
}

TEST(ChatAssembly, CompletionsBodyValues) {
    ChatConfig c;
    c.maxTokens = 12345;
    const JsonValue messages = json(kConversation);
    // With the default base URL, which matches the service recorded in the conversation.
    const JsonValue body = buildCompletionsBody(c, messages, json(kTools));
    // As given, reasoning_content included (the default service produced it),
    // without the note of where it came from.
    std::string given = writeJson(messages);
    // Only replay_service is stripped; the messages are compared as text, so member order must
    // also be kept.
    const std::string note = R"(,"replay_service":"https://api.deepseek.com")";
    given.erase(given.find(note), note.size());
    EXPECT_EQ(writeJson(*body.find("messages")), given);
    // The temperature defaults to 0.3 when not set.
    EXPECT_DOUBLE_EQ(numberMember(body, "temperature", 0), 0.3);
    EXPECT_EQ(numberMember(body, "max_tokens", 0), 12345);
    EXPECT_EQ(writeJson(*body.find("tools")), writeJson(json(kTools)));
    // When tools are present, tool_choice is auto.
    EXPECT_EQ(stringMember(body, "tool_choice", ""), "auto");
    // Replies are requested whole, so no stream member is added.
    EXPECT_EQ(body.find("stream"), nullptr);
    // Non-array tools count as none.
    EXPECT_EQ(buildCompletionsBody(c, messages, JsonValue()).find("tools"), nullptr);
}

TEST(ChatAssembly, MessagesMembersAndOrder) {
    ChatConfig c;
    c.protocol = "anthropic";
    c.model = "claude-sonnet-5-5";
    JsonValue body = buildMessagesBody(c, json(kConversation), json(kTools));
    // System messages move out of messages into a system member after it; tools follow, and no
    // tool_choice is sent.
    EXPECT_EQ(memberNames(body), (Names{"model", "max_tokens", "temperature", "messages", "system", "tools"}));
    // Several system messages are joined with a blank line between them.
    EXPECT_EQ(stringMember(body, "system", ""), "A\n\nB");
    EXPECT_EQ(body.find("tool_choice"), nullptr);
    // Each function tool becomes name, description and input_schema, taken from its parameters or
    // an empty object when it has none. The tool of another type is dropped.
    EXPECT_EQ(writeJson(*body.find("tools")),
              R"([{"name":"get_rack","description":"The graph.","input_schema":{"type":"object","properties":{}}},)"
              R"({"name":"no_params","description":"Nothing.","input_schema":{}}])");

    // A reasoning effort adds adaptive thinking and the effort in output_config, and temperature
    // is then left out.
    c.reasoningEffort = "high";
    // With no system message and an empty tool array, neither system nor tools is written.
    body = buildMessagesBody(c, json(R"([{"role":"user","content":"hi"}])"), JsonValue::array());
    EXPECT_EQ(memberNames(body), (Names{"model", "max_tokens", "thinking", "output_config", "messages"}));
    EXPECT_EQ(writeJson(*body.find("thinking")), R"({"type":"adaptive"})");
    EXPECT_EQ(writeJson(*body.find("output_config")), R"({"effort":"high"})");
}

TEST(ChatAssembly, MessagesConversationCarriesToolUseBlocks) {
    ChatConfig c;
    c.protocol = "anthropic";
    const JsonValue body = buildMessagesBody(c, json(kConversation), JsonValue::array());
    // System messages are gone. The assistant's text leads its block list, followed by one
    // tool_use block per call, with the arguments parsed into input and "not json" becoming an
    // empty object. Consecutive results share one user message, and missing content becomes an
    // empty string. The empty assistant message without calls is dropped, the closing prompt joins
    // the last results as a text block, and reasoning_content is not carried.
    EXPECT_EQ(writeJson(*body.find("messages")),
              R"([{"role":"user","content":"insert a compressor"},)"
              R"({"role":"assistant","content":[{"type":"text","text":"Looking at the graph."},)"
              R"({"type":"tool_use","id":"call_1","name":"get_rack","input":{}},)"
              R"({"type":"tool_use","id":"call_2","name":"list_plugins","input":{"filter":"comp"}}]},)"
              R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"call_1","content":"{\"nodes\":[]}"},)"
              R"({"type":"tool_result","tool_use_id":"call_2","content":"[]"}]},)"
              R"({"role":"assistant","content":[{"type":"tool_use","id":"call_3","name":"get_mixer","input":{}}]},)"
              R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"call_3","content":""},)"
              R"({"type":"text","text":"go on"}]}])");
}

// The results of one assistant turn travel together in one user message,
// results first; a note the loop adds after them follows as text in that
// message; a later turn's results start a message of their own.
TEST(ChatAssembly, MessagesToolResultsOfOneTurnShareOneUserMessage) {
    // Builders for a call, the tool's result message and the tool_result block it should become,
    // each keyed by id.
    auto call = [](const char* id) {
        return std::string(R"({"id":")") + id + R"(","type":"function","function":{"name":"get_rack","arguments":"{}"}})";
    };
    auto result = [](const char* id) {
        return std::string(R"({"role":"tool","tool_call_id":")") + id + R"(","name":"get_rack","content":"r"})";
    };
    auto block = [](const char* id) {
        return std::string(R"({"type":"tool_result","tool_use_id":")") + id + R"(","content":"r"})";
    };
    // One assistant turn that calls the tool three times.
    const std::string turn = R"({"role":"assistant","content":"","tool_calls":[)" + call("a") + "," + call("b") + "," +
                             call("c") + "]}";
    const std::string note = R"({"role":"user","content":"You have now called get_rack three times."})";
    struct Case {
        const char* name;
        std::string conversation;  // after the user's prompt and the three-call turn
        std::string expected;      // the messages after the assistant turn
    } cases[] = {
        {"three results", result("a") + "," + result("b") + "," + result("c"),
         R"({"role":"user","content":[)" + block("a") + "," + block("b") + "," + block("c") + "]}"},
        {"results and a note", result("a") + "," + result("b") + "," + result("c") + "," + note,
         R"({"role":"user","content":[)" + block("a") + "," + block("b") + "," + block("c") +
             R"(,{"type":"text","text":"You have now called get_rack three times."}]})"},
        {"next turn apart",
         result("a") + "," + result("b") + "," + result("c") + R"(,{"role":"assistant","content":"","tool_calls":[)" +
             call("d") + "]}," + result("d"),
         R"({"role":"user","content":[)" + block("a") + "," + block("b") + "," + block("c") + "]}," +
             R"({"role":"assistant","content":[{"type":"tool_use","id":"d","name":"get_rack","input":{}}]},)" +
             R"({"role":"user","content":[)" + block("d") + "]}"},
    };
    ChatConfig c;
    c.protocol = "anthropic";
    for (const Case& k : cases) {
        const JsonValue body = buildMessagesBody(
            c, json(R"([{"role":"user","content":"mix it"},)" + turn + "," + k.conversation + "]"),
            JsonValue::array());
        JsonValue tail = JsonValue::array();
        const JsonValue& sent = *body.find("messages");
        // Skips the user's prompt and the assistant turn, keeping only what follows them.
        for (size_t i = 2; i < sent.items.size(); ++i) pushItem(tail, sent.items[i]);
        EXPECT_EQ(writeJson(tail), "[" + k.expected + "]") << k.name;
    }
}

TEST(ChatAssembly, ThinkingTurnIsReplayedVerbatimOnlyInMessages) {
    const JsonValue blocks = json(R"([{"type":"thinking","thinking":"t","signature":"sig"},)"
                                  R"({"type":"tool_use","id":"toolu_1","name":"get_rack","input":{}}])");
    ChatReply reply;
    // The replay blocks' tool_use id matches the call's id, so both describe the same turn.
    reply.toolCalls.push_back({"toolu_1", "get_rack", "{}"});
    reply.reasoningContent = "t";
    reply.replayBlocks = blocks;
    // This service matches the default base URL, so the replay is kept below.
    reply.service = kDeepSeekBaseUrl;
    JsonValue conversation = json(R"([{"role":"user","content":"x"}])");
    // The stored assistant message carries the replay blocks as anthropic_content and the service
    // as replay_service, next to the ordinary members.
    pushItem(conversation, assistantMessage(reply));
    EXPECT_EQ(memberNames(conversation.items[1]), (Names{"role", "content", "reasoning_content", "tool_calls",
                                                         "anthropic_content", "replay_service"}));
    ChatConfig c;
    c.protocol = "anthropic";
    const JsonValue messagesBody = buildMessagesBody(c, conversation, JsonValue::array());
    // In Messages, the assistant's content is the stored block list exactly, thinking and
    // signature included.
    EXPECT_EQ(writeJson(*messagesBody.find("messages")->items[1].find("content")), writeJson(blocks));
    c.protocol = "openai";
    // The Completions body drops both bookkeeping members but keeps reasoning_content.
    const JsonValue completionsBody = buildCompletionsBody(c, conversation, JsonValue::array());
    EXPECT_EQ(memberNames(completionsBody.find("messages")->items[1]),
              (Names{"role", "content", "reasoning_content", "tool_calls"}));
}

// Reasoning and replayed blocks go back only to the service (base URL) that
// produced them; a conversation carried on with another service loses them.
TEST(ChatAssembly, ReasoningGoesBackOnlyToTheServiceThatProducedIt) {
    ChatReply reply;
    reply.toolCalls.push_back({"call_1", "get_rack", "{}"});
    reply.reasoningContent = "why";
    JsonValue messagesReply = json(R"([{"type":"thinking","thinking":"why","signature":"sig"},)"
                                   R"({"type":"tool_use","id":"call_1","name":"get_rack","input":{}}])");
    // Services are compared after trailing slashes are dropped, but the path counts: /v1 and /v2
    // on one host differ. An empty recorded service matches nothing.
    struct Case {
        const char* name;
        const char* produced;  // the service of the reply; empty: an old message without one
        const char* sentTo;    // base URL of the next request
        bool kept;
    } cases[] = {
        {"same service", "https://api.deepseek.com", "https://api.deepseek.com", true},
        {"same service, trailing slash", "https://api.deepseek.com", "https://api.deepseek.com//", true},
        {"another service", "https://api.deepseek.com", "https://api.openai.com/v1", false},
        {"another path on the same host", "https://h/v1", "https://h/v2", false},
        {"no service recorded", "", "https://api.deepseek.com", false},
    };
    for (const Case& k : cases) {
        for (bool messagesDialect : {false, true}) {
            reply.service = k.produced;
            // Only the Messages reply has replay blocks; a Completions reply carries its reasoning
            // as text alone.
            reply.replayBlocks = messagesDialect ? messagesReply : JsonValue();
            JsonValue conversation = json(R"([{"role":"user","content":"x"}])");
            pushItem(conversation, assistantMessage(reply));
            ChatConfig c;
            c.baseUrl = k.sentTo;
            c.protocol = messagesDialect ? "anthropic" : "openai";
            const JsonValue body = messagesDialect ? buildMessagesBody(c, conversation, JsonValue::array())
                                                   : buildCompletionsBody(c, conversation, JsonValue::array());
            const std::string sent = writeJson(*body.find("messages"));
            // Neither bookkeeping member goes out, in either dialect, in any case here.
            EXPECT_EQ(sent.find("replay_service"), std::string::npos) << k.name;
            EXPECT_EQ(sent.find("anthropic_content"), std::string::npos) << k.name;
            // The sign that reasoning was kept: the signature in Messages, the reasoning text in
            // Completions.
            const std::string mark = messagesDialect ? R"("signature":"sig")" : R"("reasoning_content":"why")";
            EXPECT_EQ(sent.find(mark) != std::string::npos, k.kept) << k.name << (messagesDialect ? " (Messages)" : "");
            EXPECT_NE(sent.find("call_1"), std::string::npos) << k.name;  // the calls themselves always go
        }
    }
}
