/*
 * Drives runAgent against a scripted service in both wire dialects and checks the outcome it
 * reports, the conversation it leaves and the requests it sends. ScriptedRun builds a
 * system-plus-user conversation and a one-entry tool catalogue whose runner records every call and
 * answers with the call's name. It then runs the agent once inside its constructor, so each test
 * only reads the finished fields. The parameter picks the dialect: true for messages, false for
 * completions. The last tests cover the phrase tables and compactConversation on hand-built
 * conversations, with no service involved.
 */
#include "assistant/agent_loop.h"

#include <gtest/gtest.h>

#include "tests/agent/scripted_service.h"

namespace zel {
namespace {

using test::call;
using test::cutOff;
using test::fail;
using test::say;
using test::ScriptedReply;
using test::ScriptedService;

// A chat message object with role and content members, the shape every conversation item in these
// tests has.
JsonValue msg(const char* role, const std::string& text) {
    JsonValue m = JsonValue::object();
    setMember(m, "role", role);
    setMember(m, "content", text);
    return m;
}

// Every conversation starts as system then user, so the first reply lands at index 2, which the
// pairing test relies on.
JsonValue startConversation(const std::string& prompt) {
    JsonValue c = JsonValue::array();
    pushItem(c, msg("system", "You are a test."));
    pushItem(c, msg("user", prompt));
    return c;
}

// Both read with an empty default, so a missing member or non-string content reads as an empty
// string.
std::string roleAt(const JsonValue& c, std::size_t i) { return stringMember(c.items.at(i), "role", ""); }
std::string textAt(const JsonValue& c, std::size_t i) { return stringMember(c.items.at(i), "content", ""); }

// One complete agent run, kept together so the tool runner, the cancel flag and the conversation
// outlive the call and can be inspected afterwards.
struct ScriptedRun {
    ScriptedService service;
    JsonValue conversation;
    std::vector<ToolCall> executed;
    AgentOutcome outcome;
    // Passed to runAgent as its cancel flag; only the tool runner raises it, once cancelAfterCalls
    // calls have run.
    std::atomic<std::uint8_t> cancel{0};

    // `messages` picks the dialect for both the scripted service and the config; `unwired` becomes
    // the tools' outputUnwired check; a negative cancelAfterCalls never raises cancel.
    ScriptedRun(bool messages, std::vector<ScriptedReply> replies, const std::string& prompt = "add a gain node",
        int maxRounds = kAgentMaxRounds, std::function<bool()> unwired = {}, int cancelAfterCalls = -1)
        : service(messages, std::move(replies)), conversation(startConversation(prompt)) {
        ChatConfig config;
        config.protocol = messages ? kAnthropicProtocol : kOpenAiProtocol;
        config.baseUrl = "http://127.0.0.1:1";
        config.apiKey = "k";
        AgentTools tools;
        JsonValue def = JsonValue::object(), fn = JsonValue::object();
        setMember(fn, "name", "get_rack");
        setMember(fn, "description", "d");
        setMember(fn, "parameters", parseJson("{\"type\":\"object\",\"properties\":{}}"));
        setMember(def, "type", "function");
        setMember(def, "function", fn);
        pushItem(tools.catalogue, def);
        // Records each call in order, raises cancel once the count reaches cancelAfterCalls (with
        // 1, right after the first call), and answers {"result":"<name>"} so every result is
        // distinct by tool name.
        tools.run = [this, cancelAfterCalls](const ToolCall& c) {
            executed.push_back(c);
            if (cancelAfterCalls >= 0 && static_cast<int>(executed.size()) >= cancelAfterCalls) cancel = 1;
            return "{\"result\":\"" + c.name + "\"}";
        };
        tools.outputUnwired = std::move(unwired);
        tools.post = service.post();
        // The whole run happens here; isActionPrompt on the prompt decides whether the question
        // nudge can apply.
        outcome = runAgent(config, conversation, tools, maxRounds, cancel, isActionPrompt(prompt), 90000);
    }
    // find(needle) == 0 means the content starts with the needle, so only messages that begin with
    // a nudge text are counted, not ones quoting it.
    std::size_t countText(const std::string& needle) const {
        std::size_t n = 0;
        for (const JsonValue& m : conversation.items) n += stringMember(m, "content", "").find(needle) == 0 ? 1 : 0;
        return n;
    }
};

// The parameter is the dialect: false for completions, true for messages, as named in the
// instantiation below.
class BothDialects : public ::testing::TestWithParam<bool> {};

// One reply carrying two calls, then a text reply: both calls run, and each tool message must
// carry the id of its own call.
TEST_P(BothDialects, ToolCallIdsAndResultsPairUpOnTheWire) {
    ScriptedReply two = call("get_rack");
    two.calls.push_back({"get_loudness", "{}"});
    ScriptedRun run(GetParam(), {two, say("Done.")});
    ASSERT_TRUE(run.outcome.ok) << run.outcome.error;
    EXPECT_EQ(run.outcome.text, "Done.");
    EXPECT_EQ(run.outcome.rounds, 2);
    EXPECT_EQ(run.outcome.promptTokens, 20);
    EXPECT_EQ(run.outcome.completionTokens, 4);
    ASSERT_EQ(run.executed.size(), 2u);
    const JsonValue& c = run.conversation;
    ASSERT_EQ(c.items.size(), 6u);  // system, user, assistant(calls), tool, tool, assistant
    const JsonValue* calls = arrayMember(c.items[2], "tool_calls");
    ASSERT_NE(calls, nullptr);
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(roleAt(c, 3 + k), "tool");
        // The defaults differ ("?" and "!") so that two missing ids can never compare equal and
        // pass.
        EXPECT_EQ(stringMember(c.items[3 + k], "tool_call_id", "?"), stringMember(calls->items[k], "id", "!"));
        EXPECT_EQ(stringMember(c.items[3 + k], "tool_call_id", ""), run.executed[k].id);
    }
    // The second request carries the results under the ids of the first reply.
    ASSERT_EQ(run.service.requests().size(), 2u);
    const std::string second = writeJson(run.service.requests()[1]);
    const std::string id0 = run.executed[0].id;
    // The messages dialect sends the id back as tool_use_id, completions as tool_call_id.
    EXPECT_NE(second.find(GetParam() ? "\"tool_use_id\":\"" + id0 + "\"" : "\"tool_call_id\":\"" + id0 + "\""),
              std::string::npos)
        << second;
}

// Three cut-off replies in a row: two continuation requests are added, then the third cut-off text
// is taken as final and the fourth reply is never served.
TEST_P(BothDialects, CutOffRepliesAreContinuedAtMostTwice) {
    ScriptedRun run(GetParam(), {cutOff("part one"), cutOff("part two"), cutOff("part three"), say("never")});
    ASSERT_TRUE(run.outcome.ok);
    EXPECT_EQ(run.outcome.text, "part three");
    EXPECT_EQ(run.service.served(), 3u);
    EXPECT_EQ(run.countText("Your previous reply was cut off"), 2u);
}

// The default prompt "add a gain node" is an action prompt, so a question back draws one nudge and
// the second question is returned as is. "Connect it" is not one (see Phrases), so its question
// ends the run after one request.
TEST_P(BothDialects, QuestionNudgeOnlyOnceAndOnlyForActionPrompts) {
    ScriptedRun action(GetParam(), {say("Which plug-in should I use?"), say("Still: which one?")});
    ASSERT_TRUE(action.outcome.ok);
    EXPECT_EQ(action.outcome.text, "Still: which one?");
    EXPECT_EQ(action.countText("Continue now. Do not ask me questions"), 1u);

    ScriptedRun capital(GetParam(), {say("Which plug-in should I use?")}, "Connect it");
    ASSERT_TRUE(capital.outcome.ok);
    EXPECT_EQ(capital.service.served(), 1u);
}

// With outputUnwired returning true, the first text reply after the tool round draws one nudge and
// the next reply is accepted. With it returning false, the first text reply ends the run.
TEST_P(BothDialects, UnwiredOutputNudgeOnce) {
    ScriptedRun run(GetParam(), {call("insert_plugin", "{\"x\":1}"), say("Inserted."), say("Inserted and wired.")},
            "insert a compressor", kAgentMaxRounds, [] { return true; });
    ASSERT_TRUE(run.outcome.ok);
    EXPECT_EQ(run.outcome.text, "Inserted and wired.");
    EXPECT_EQ(run.countText("The graph is not finished"), 1u);

    ScriptedRun empty(GetParam(), {say("Nothing to wire.")}, "insert a compressor", kAgentMaxRounds, [] { return false; });
    EXPECT_EQ(empty.service.served(), 1u);
}

// Two whitespace-only replies: the first draws the empty-reply nudge, and the second fails the run
// with the fixed error text.
TEST_P(BothDialects, BlankRepliesNudgeThenFail) {
    ScriptedRun run(GetParam(), {say(" \n"), say("\t")}, "what is the loudness");
    EXPECT_FALSE(run.outcome.ok);
    EXPECT_EQ(run.outcome.error, "the model returned an empty reply - try again or switch the model");
    EXPECT_EQ(run.countText("Your last reply was empty."), 1u);
}

// Four identical get_rack calls draw the repeat warning exactly once, and all four calls still
// run.
TEST_P(BothDialects, RepeatWarningOnceAfterTheThirdIdenticalCall) {
    ScriptedRun run(GetParam(), {call("get_rack"), call("get_rack"), call("get_rack"), call("get_rack"), say("ok")});
    ASSERT_TRUE(run.outcome.ok);
    EXPECT_EQ(run.countText("You have now called get_rack with identical arguments three times."), 1u);
    // The warning follows the third round's tool result.
    std::size_t at = 0;
    // Keeps the index of the last message that starts with the warning text.
    for (std::size_t i = 0; i < run.conversation.items.size(); ++i)
        if (textAt(run.conversation, i).rfind("You have now called", 0) == 0) at = i;
    EXPECT_EQ(roleAt(run.conversation, at - 1), "tool");
    EXPECT_EQ(run.executed.size(), 4u);
}

// With maxRounds 2, a third request is made in which tools cannot be used. The messages dialect
// keeps the catalogue but sets tool_choice to none, while completions drops both members. That
// reply becomes the outcome text and counts as round 3.
TEST_P(BothDialects, RoundLimitEndsWithOneTextOnlyRequest) {
    ScriptedRun run(GetParam(), {call("get_rack", "{\"a\":1}"), call("get_rack", "{\"a\":2}"), say("Summary.")},
            "check the rack", 2);
    ASSERT_TRUE(run.outcome.ok) << run.outcome.error;
    EXPECT_EQ(run.outcome.text, "Summary.");
    EXPECT_EQ(run.outcome.rounds, 3);
    ASSERT_EQ(run.service.requests().size(), 3u);
    const JsonValue& last = run.service.requests()[2];
    if (GetParam()) {
        ASSERT_NE(last.find("tools"), nullptr);
        EXPECT_EQ(writeJson(*last.find("tool_choice")), "{\"type\":\"none\"}");
    } else {
        EXPECT_EQ(last.find("tools"), nullptr);
        EXPECT_EQ(last.find("tool_choice"), nullptr);
    }
    EXPECT_NE(run.service.requests()[0].find("tools"), nullptr);
    // The final reply is not appended to the conversation.
    EXPECT_EQ(roleAt(run.conversation, run.conversation.items.size() - 1), "tool");

    // With a one-round limit, a blank reply to the final request fails the run with the budget
    // text, which names the limit.
    ScriptedRun blank(GetParam(), {call("get_rack"), say("")}, "check the rack", 1);
    EXPECT_FALSE(blank.outcome.ok);
    EXPECT_EQ(blank.outcome.error,
              "the assistant used its whole tool budget (1 rounds) - send \"continue\" to let it keep going");
}

// An error that reads as a context overflow gets exactly one retry, and a second overflow fails
// with the service's message. A 401 fails at once after a single request and one round.
TEST_P(BothDialects, ContextOverflowIsRetriedExactlyOnce) {
    ScriptedRun retried(GetParam(), {fail(400, "This model's maximum context length is 8192 tokens"), say("fits now")});
    ASSERT_TRUE(retried.outcome.ok);
    EXPECT_EQ(retried.service.served(), 2u);

    ScriptedRun twice(GetParam(), {fail(400, "Prompt is too long"), fail(400, "Prompt is too long"), say("never")});
    EXPECT_FALSE(twice.outcome.ok);
    EXPECT_EQ(twice.service.served(), 2u);
    EXPECT_NE(twice.outcome.error.find("Prompt is too long"), std::string::npos);

    ScriptedRun other(GetParam(), {fail(401, "bad key"), say("never")});
    EXPECT_FALSE(other.outcome.ok);
    EXPECT_EQ(other.service.served(), 1u);
    EXPECT_EQ(other.outcome.rounds, 1);
}

// One reply with three calls; the runner raises cancel after the first, so the other two never run
// and no further request is made.
TEST_P(BothDialects, CancelBeforeTheNextToolCallStopsTheRun) {
    ScriptedReply three = call("get_rack", "{\"a\":1}");
    three.calls.push_back({"get_rack", "{\"a\":2}"});
    three.calls.push_back({"get_rack", "{\"a\":3}"});
    ScriptedRun run(GetParam(), {three, say("never")}, "add gain", kAgentMaxRounds, {}, 1);
    EXPECT_FALSE(run.outcome.ok);
    EXPECT_EQ(run.outcome.error, "stopped");
    EXPECT_EQ(run.executed.size(), 1u);
    EXPECT_EQ(run.service.served(), 1u);
}

// Twenty calls in one reply: only kMaxToolCallsPerReply of them run, yet each of the 20 still gets
// a tool message, and the rest carry the refusal text.
TEST_P(BothDialects, ToolCallsPerReplyAreCapped) {
    ScriptedReply many;
    for (int k = 0; k < 20; ++k) many.calls.push_back({"get_rack", "{\"n\":" + std::to_string(k) + "}"});
    ScriptedRun run(GetParam(), {many, say("done")});
    ASSERT_TRUE(run.outcome.ok);
    EXPECT_EQ(run.executed.size(), kMaxToolCallsPerReply);
    std::size_t results = 0, refused = 0;
    for (const JsonValue& m : run.conversation.items) {
        if (stringMember(m, "role", "") != "tool") continue;
        ++results;
        refused += stringMember(m, "content", "").find("too many tool calls in one reply") != std::string::npos;
    }
    EXPECT_EQ(results, 20u);
    EXPECT_EQ(refused, 20u - kMaxToolCallsPerReply);
}

// Names the two instances "completions" (false) and "messages" (true).
INSTANTIATE_TEST_SUITE_P(Agent, BothDialects, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "messages" : "completions"; });

// Lower-case "please add" is an action prompt while "Connect it" is not; 413 and "Maximum Context"
// count as overflow, and a plain 500 does not.
TEST(Phrases, TablesMatchAsDocumented) {
    EXPECT_TRUE(isActionPrompt("please add a limiter"));
    EXPECT_FALSE(isActionPrompt("Connect it"));
    EXPECT_TRUE(isActionPrompt("\xE5\xB8\xAE\xE6\x88\x91\xE7\x9C\x8B\xE7\x9C\x8B"));
    EXPECT_TRUE(isContextOverflow("HTTP 413 (payload)"));
    EXPECT_TRUE(isContextOverflow("Maximum Context exceeded"));
    EXPECT_FALSE(isContextOverflow("HTTP 500"));
    EXPECT_TRUE(containsStallPhrase("ok\xEF\xBC\x9F"));
    EXPECT_FALSE(containsStallPhrase("Shall I"));
}

// A tool result message with a fixed call id, enough for compaction, which looks only at roles and
// content.
JsonValue toolMsg(const std::string& text) {
    JsonValue m = msg("tool", text);
    setMember(m, "tool_call_id", "x");
    return m;
}

// Six or seven 3000-character tool results, each of a different letter, between an empty assistant
// turn and "done": under a budget of 8000, the six case stubs none and the seven case stubs
// exactly one.
TEST(Compaction, ToolOutputStubbedOnlyFromTheSeventh) {
    for (int tools : {6, 7}) {
        JsonValue c = startConversation("look");
        pushItem(c, msg("assistant", ""));
        for (int k = 0; k < tools; ++k) pushItem(c, toolMsg(std::string(3000, 'a' + k)));
        pushItem(c, msg("assistant", "done"));
        compactConversation(c, 8000);
        std::size_t stubbed = 0;
        // rfind(prefix, 0) == 0 is a starts-with test for the stub object's text.
        for (const JsonValue& m : c.items) stubbed += stringMember(m, "content", "").rfind("{\"stub\"", 0) == 0;
        EXPECT_EQ(stubbed, tools == 7 ? 1u : 0u) << tools;
    }
}

// A two-message conversation comes back unchanged whatever its size. A budget below 8000 is
// treated as 8000, so a four-message conversation under 8000 is left whole.
TEST(Compaction, SmallConversationsAndTheBudgetFloor) {
    JsonValue two = startConversation(std::string(100000, 'x'));
    const std::size_t size = conversationSize(two);
    EXPECT_EQ(compactConversation(two, 8000), size);

    JsonValue c = startConversation("first " + std::string(6000, 'a'));
    pushItem(c, msg("assistant", "ok"));
    pushItem(c, msg("user", "second"));
    const std::size_t before = conversationSize(c);
    ASSERT_LT(before, 8000u);
    EXPECT_EQ(compactConversation(c, 5000), before);  // 5000 counts as 8000
    EXPECT_EQ(c.items.size(), 4u);
    // A value that is not an array has size 0.
    EXPECT_EQ(conversationSize(JsonValue("text")), 0u);
}

// About 15000 characters of old turns over a budget of 8000: old turns are dropped until the size
// fits, the first message after system is a user message carrying the compaction marker, and the
// newest message is kept.
TEST(Compaction, OldTurnsDroppedNewestKeptAndMarked) {
    JsonValue c = startConversation(std::string(5000, 'a'));
    pushItem(c, msg("assistant", std::string(5000, 'b')));
    pushItem(c, msg("user", std::string(5000, 'c')));
    pushItem(c, msg("assistant", "short"));
    pushItem(c, msg("user", "newest"));
    const std::size_t size = compactConversation(c, 8000);
    EXPECT_LE(size, 8000u);
    ASSERT_EQ(roleAt(c, 1), "user");
    EXPECT_EQ(textAt(c, c.items.size() - 1), "newest");
    EXPECT_NE(textAt(c, 1).find("[context compacted"), std::string::npos);
}

// Two 9000-byte texts of three-byte characters with only one user turn: nothing can be dropped, so
// both are cut. Each head must be a multiple of 3 bytes and at most 1500 bytes, followed by the
// truncated tail.
TEST(Compaction, CutsLongTextsOnCharacterBoundaries) {
    std::string chinese;
    for (int k = 0; k < 3000; ++k) chinese += "\xE6\xB7\xB7";  // 3 bytes each
    JsonValue c = startConversation(chinese);
    pushItem(c, msg("assistant", chinese));
    pushItem(c, msg("assistant", "last"));  // one user turn: nothing to drop, so texts are cut
    compactConversation(c, 8000);
    ASSERT_EQ(c.items.size(), 4u);
    for (std::size_t i = 1; i + 1 < c.items.size(); ++i) {
        const std::string t = textAt(c, i);
        const std::string tail = " ... [truncated]";
        ASSERT_GE(t.size(), tail.size());
        // Without the tail, find gives npos and substr takes the whole text, which then fails the
        // 1500 bound.
        const std::string head = t.substr(0, t.find(tail));
        EXPECT_EQ(head.size() % 3, 0u) << i;
        EXPECT_LE(head.size(), 1500u);
    }
    EXPECT_EQ(textAt(c, 3), "last");
}

// The run's own prompt survives compaction even when the loop's own user
// messages (continuations, nudges) stand after it.
TEST(Compaction, RunNeverDropsItsOwnPrompt) {
    // Two 4000-character cut-off replies under a budget of 5000 force compaction during the run
    // while continuation messages stand after the prompt.
    std::vector<ScriptedReply> replies = {cutOff(std::string(4000, 'p')), cutOff(std::string(4000, 'q')),
                                          say("final")};
    ScriptedService service(false, replies);
    JsonValue c = startConversation("old turn");
    pushItem(c, msg("assistant", "old answer"));
    pushItem(c, msg("user", "THE PROMPT " + std::string(1400, 'z')));
    AgentTools tools;
    tools.post = service.post();
    ChatConfig config;
    config.baseUrl = "http://127.0.0.1:1";
    config.apiKey = "k";
    std::atomic<std::uint8_t> cancel{0};
    // Not an action prompt, and the budget here is 5000 against 90000 in ScriptedRun.
    const AgentOutcome outcome = runAgent(config, c, tools, kAgentMaxRounds, cancel, false, 5000);
    ASSERT_TRUE(outcome.ok);
    bool found = false;
    for (const JsonValue& m : c.items) found |= stringMember(m, "content", "").rfind("THE PROMPT", 0) == 0;
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace zel
