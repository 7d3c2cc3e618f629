/*
 * Drives one assistant run: runAgent compacts the conversation, sends it with requestChat, appends
 * the reply, and then either runs the requested tool calls and appends their results or decides
 * whether a text reply ends the run, earns a continuation request or gets its single nudge. The
 * three phrase tables feed the classifiers for action prompts, stalling replies and overflow
 * errors. compactKeeping shrinks the message array in place in three stages: it stubs old tool
 * output, drops whole old user turns, then truncates long texts. Throughout, the index `keep`
 * protects the run's own prompt and everything after it. Once maxRounds is used up, one final
 * request without tools asks for a plain text answer.
 */
#include "assistant/agent_loop.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "assistant/chat_reply.h"
#include "assistant/utf8_cut.h"
#include "base/log.h"

namespace zel {
namespace {

// Matched against an error text that isContextOverflow has already folded to lower case, so every
// entry is written in lower case; any single hit classifies the error as an overflow.
constexpr const char* kOverflowPhrases[] = {
    "context length", "context_length", "context window", "maximum context", "prompt is too long",
    "too many tokens", "input is too long", "input length", "reduce the length", "exceeds the maximum",
    "max_tokens: only", "string too long", "maximum number of tokens", "413",
};

// Matched case-sensitively against the raw reply, so "Shall I" with a capital S does not hit
// "shall i"; a lone question mark in the reply is enough to count as stalling.
constexpr const char* kStallPhrases[] = {
    "?", "\xEF\xBC\x9F", "let me know", "would you like", "do you want", "shall i", "should i",
    "please confirm", "if you want", "if you'd like", "can you tell", "could you tell", "please tell",
    "confirm whether", "\xE9\x9C\x80\xE8\xA6\x81\xE6\x88\x91", "\xE8\xAF\xB7\xE5\x91\x8A\xE8\xAF\x89",
    "\xE6\x98\xAF\xE5\x90\xA6", "\xE7\xA1\xAE\xE8\xAE\xA4", "\xE8\xA6\x81\xE4\xB8\x8D\xE8\xA6\x81",
    "next, i will", "next i will", "next i'll", "i will now", "i'll now", "i'm going to", "let me now",
    "then i'll", "after that i", "\xE6\x8E\xA5\xE4\xB8\x8B\xE6\x9D\xA5", "\xE7\x84\xB6\xE5\x90\x8E\xE6\x88\x91",
    "\xE6\x88\x91\xE4\xBC\x9A", "\xE4\xB8\x8B\xE4\xB8\x80\xE6\xAD\xA5",
};

// Matched case-sensitively against the user's prompt; the entries with a trailing space only hit
// whole words followed by a space, so "set " matches "set the gain" but not "settings".
constexpr const char* kActionWords[] = {
    "add ", "insert", "connect", "wire", "remove", "delete", "bypass", "adjust", "tune", "set ", "mix",
    "master", "build", "arrange", "tidy", "apply", "improve", "fix", "replace", "put ", "boost", "cut ",
    "tighten", "loosen", "reduce", "increase", "raise the", "lower the", "clean up", "tame", "shape",
    "balance", "carve", "warm up", "brighten", "compress", "limit", "eq ", "pan ", "gain", "level out",
    "\xE6\xB7\xB7\xE9\x9F\xB3", "\xE5\x8A\xA0", "\xE8\xBF\x9E\xE6\x8E\xA5", "\xE8\xB0\x83\xE6\x95\xB4",
    "\xE5\x88\xA0\xE9\x99\xA4", "\xE6\x95\xB4\xE7\x90\x86", "\xE6\x97\x81\xE8\xB7\xAF",
    "\xE5\x81\x9A\xE4\xB8\x80", "\xE5\xB8\xAE\xE6\x88\x91", "\xE4\xBC\x98\xE5\x8C\x96",
    "\xE5\x9D\x87\xE8\xA1\xA1", "\xE5\x8E\x8B\xE7\xBC\xA9", "\xE6\x8D\xA2\xE6\x8E\x89",
    "\xE4\xBF\xAE\xE6\xAD\xA3", "\xE8\xAE\xBE\xE7\xBD\xAE",
};

// These counts pin the table sizes, so adding or removing a phrase fails the build until the
// matching count is changed too.
static_assert(std::size(kOverflowPhrases) == 14);
static_assert(std::size(kStallPhrases) == 32);
static_assert(std::size(kActionWords) == 56);

// Sent as a user turn after a truncated, non-blank text reply, at most twice per run.
constexpr const char* kContinueCutOff =
    "Your previous reply was cut off by the output limit in the middle of a sentence. Continue from exactly "
    "where it stopped, in the same language, without repeating what you already wrote.";
constexpr const char* kNudgeEmpty =
    "Your last reply was empty. Continue now: take the next concrete step with the tools, or state plainly in "
    "one sentence what is blocking you.";
constexpr const char* kNudgeUnwired =
    "The graph is not finished: Audio Output has no cable coming into it, so the user hears nothing. Continue "
    "now and wire the chain from Audio Input through your nodes to Audio Output with connect_nodes, then "
    "verify with get_rack and report.";
constexpr const char* kNudgeStalled =
    "Continue now. Do not ask me questions and do not wait for confirmation: take the next concrete step with "
    "the tools (inspect the graph, insert plugins, connect nodes, set parameters), then report what you "
    "changed.";
// Replaces the content of older tool messages while keeping the message and its tool_call_id, so
// each tool result still pairs with the assistant call that produced it.
constexpr const char* kToolStub =
    "{\"stub\":\"tool output from an earlier step was removed to save context; call the tool again if you "
    "still need it\"}";
// The "[context compacted" prefix is what compactKeeping searches for, so the mark is appended to
// a user turn only once.
constexpr const char* kCompactedMark =
    "\n\n[context compacted: earlier turns were removed to fit the model window; use get_rack for the current "
    "graph]";
constexpr const char* kEmptyReplyError = "the model returned an empty reply - try again or switch the model";
constexpr const char* kStopped = "stopped";

// Plain substring search that stops at the first hit; a count of zero gives false.
bool containsAny(const std::string& text, const char* const* phrases, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (text.find(phrases[i]) != std::string::npos) return true;
    return false;
}

// An empty text counts as blank because all_of over an empty range is true; only ASCII space, tab,
// CR and LF count as blank characters.
bool isBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// Gives null for a non-object or for a missing or non-string role; the pointer refers into
// `message` and is only valid while that message is alive and unchanged.
const std::string* roleOf(const JsonValue& message) {
    const JsonValue* role = message.isObject() ? message.find("role") : nullptr;
    return role && role->isString() ? &role->string : nullptr;
}

bool hasRole(const JsonValue& message, const char* role) {
    const std::string* r = roleOf(message);
    return r && *r == role;
}

JsonValue roleText(const char* role, const std::string& text) {
    JsonValue message = JsonValue::object();
    setMember(message, "role", role);
    setMember(message, "content", text);
    return message;
}

JsonValue toolMessage(const ToolCall& call, const std::string& result) {
    JsonValue message = JsonValue::object();
    setMember(message, "role", "tool");
    setMember(message, "tool_call_id", call.id);
    setMember(message, "name", call.name);
    setMember(message, "content", result);
    return message;
}

// Given in place of a result for calls beyond kMaxToolCallsPerReply, so each call id still gets an
// answer the model can read.
std::string overCapResult() {
    JsonValue error = JsonValue::object();
    setMember(error, "error", "too many tool calls in one reply: at most " + std::to_string(kMaxToolCallsPerReply) +
                                  " run per reply; send this call again in your next reply");
    return writeJson(error);
}

// The per-message cost that conversationSize sums; the truncation stage updates its running size
// with this same function, so its figure stays equal to a full recount.
std::size_t messageSize(const JsonValue& message) { return writeJson(message).size() + 4; }

// Compaction that never drops a message at or after `keep` (the running
// prompt); `keep` is moved down by the number of messages erased before it.
std::size_t compactKeeping(JsonValue& conversation, int budgetIn, std::size_t& keep) {
    // Conversations of two or fewer messages are returned unchanged, with only their size
    // computed.
    if (!conversation.isArray() || conversation.items.size() <= 2) return conversationSize(conversation);
    std::vector<JsonValue>& items = conversation.items;
    // The budget is floored, so a halved retry budget of 10000 becomes kMinCompactionBudget, 8000,
    // rather than 5000.
    const std::size_t budget = static_cast<std::size_t>(std::max(budgetIn, kMinCompactionBudget));
    std::size_t size = conversationSize(conversation);
    if (size <= budget) return size;

    std::size_t toolCount = 0;
    for (const JsonValue& m : items) toolCount += hasRole(m, "tool") ? 1 : 0;
    // With 10 tool messages, toolCount - 6 is 4, so the four oldest are stubbed and the loop
    // breaks at the fifth, leaving the newest six intact; with fewer than 7, this stage does
    // nothing.
    if (toolCount >= 7) {
        std::size_t seen = 0;
        for (JsonValue& m : items) {
            if (!hasRole(m, "tool")) continue;
            if (++seen > toolCount - 6) break;
            setMember(m, "content", kToolStub);
        }
        size = conversationSize(conversation);
    }

    // Index 0 is never considered here; j becomes the first user message after it, and without one
    // the compaction stops after stubbing.
    std::size_t j = 1;
    while (j < items.size() && !hasRole(items[j], "user")) ++j;
    if (j >= items.size()) return size;

    // Each pass erases everything from the oldest user turn up to the next user message, so an
    // assistant reply and its tool results leave together. It stops when no later user message
    // exists or that message lies past `keep`. Example: keep 9, users at 1 and 5 → four messages
    // erased and keep becomes 5.
    while (size > budget) {
        std::size_t second = j + 1;
        while (second < items.size() && !hasRole(items[second], "user")) ++second;
        if (second >= items.size() || second > keep) break;
        const std::size_t erased = second - j;
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(j), items.begin() + static_cast<std::ptrdiff_t>(second));
        // The maximum value means no prompt is protected (compactConversation), and it must stay
        // the maximum.
        if (keep != static_cast<std::size_t>(-1)) keep -= erased;
        size = conversationSize(conversation);
    }

    // Reached whenever the conversation was over budget on entry and holds a user message after
    // index 0, even if no turn was erased.
    if (JsonValue* content = hasRole(items[j], "user") ? items[j].find("content") : nullptr;
        content && content->isString() && content->string.find("[context compacted") == std::string::npos) {
        content->string += kCompactedMark;
        size = conversationSize(conversation);
    }

    // Up to three truncation passes with shrinking caps, each ending as soon as the size fits.
    // Index 0, the last message and assistant messages that carry tool_calls are never cut. The
    // returned size may still exceed the budget.
    for (std::size_t cap : {1500u, 800u, 600u}) {
        for (std::size_t i = 1; i + 1 < items.size() && size > budget; ++i) {
            const JsonValue* calls = items[i].isObject() ? items[i].find("tool_calls") : nullptr;
            if (calls && calls->isArray() && !calls->items.empty()) continue;
            JsonValue* content = items[i].isObject() ? items[i].find("content") : nullptr;
            if (!content || !content->isString() || content->string.size() <= cap) continue;
            const std::size_t before = messageSize(items[i]);
            content->string = utf8Prefix(content->string, cap) + " ... [truncated]";
            // Adjusted by the change in this one message instead of recounting the whole
            // conversation.
            size = size - before + messageSize(items[i]);
        }
        if (size <= budget) break;
    }
    return size;
}

}  // namespace

bool isActionPrompt(const std::string& prompt) {
    return containsAny(prompt, kActionWords, std::size(kActionWords));
}

bool containsStallPhrase(const std::string& text) {
    return containsAny(text, kStallPhrases, std::size(kStallPhrases));
}

bool isContextOverflow(const std::string& error) {
    std::string lower = error;
    // The cast to unsigned char keeps tolower defined for bytes of 128 and above; only ASCII
    // letters change case.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return containsAny(lower, kOverflowPhrases, std::size(kOverflowPhrases));
}

std::size_t conversationSize(const JsonValue& conversation) {
    if (!conversation.isArray()) return 0;
    std::size_t size = 0;
    for (const JsonValue& message : conversation.items) size += messageSize(message);
    return size;
}

std::size_t compactConversation(JsonValue& conversation, int budget) {
    // The maximum index protects nothing, so only the newest-user-turn rule limits what is
    // dropped.
    std::size_t keep = static_cast<std::size_t>(-1);
    return compactKeeping(conversation, budget, keep);
}

AgentOutcome runAgent(ChatConfig& config, JsonValue& conversation, const AgentTools& tools, int maxRounds,
                      const std::atomic<std::uint8_t>& cancelFlag, bool actionPrompt, int budget) {
    AgentOutcome outcome;
    if (!conversation.isArray()) conversation = JsonValue::array();
    // The run's own prompt: the message that ends the conversation on entry.
    std::size_t keep = conversation.items.empty() ? 0 : conversation.items.size() - 1;
    const auto cancelled = [&] { return cancelFlag.load(std::memory_order_acquire) != 0; };
    // Keeps the rounds and token counts gathered so far and only marks the run as stopped.
    const auto stop = [&] {
        outcome.ok = false;
        outcome.error = kStopped;
        return outcome;
    };
    const auto addTokens = [&](const ChatReply& reply) {
        outcome.promptTokens += reply.promptTokens;
        outcome.completionTokens += reply.completionTokens;
    };

    int toolCallsSoFar = 0;
    int continuations = 0;
    bool nudged = false;
    bool repeatWarned = false;
    std::map<std::string, int> signatures;

    for (int i = 0; i < maxRounds; ++i) {
        if (cancelled()) return stop();
        compactKeeping(conversation, budget, keep);
        ChatReply reply = requestChat(config, conversation, tools.catalogue, tools.post);
        // One retry at half the budget (floored inside compactKeeping); if the retry also fails,
        // the error is returned below.
        if (!reply.ok && isContextOverflow(reply.error)) {
            logLine("ai: context overflow, retrying once at half the budget");
            compactKeeping(conversation, budget / 2, keep);
            reply = requestChat(config, conversation, tools.catalogue, tools.post);
        }
        if (cancelled()) return stop();
        // A round counts even when its reply failed.
        outcome.rounds = i + 1;
        addTokens(reply);
        if (!reply.ok) {
            outcome.error = reply.error;
            return outcome;
        }
        // Appended before any decision, so a continuation, nudge or tool result always follows the
        // reply it answers.
        pushItem(conversation, assistantMessage(reply));

        if (reply.toolCalls.empty()) {
            const bool blank = isBlank(reply.content);
            const bool roundLeft = i + 1 < maxRounds;
            // Continuations are counted over the whole run and never reset, so a run gets at most
            // two.
            if (reply.truncated && !blank && roundLeft && continuations < 2) {
                pushItem(conversation, roleText("user", kContinueCutOff));
                ++continuations;
                continue;
            }
            // Only one nudge per run. A reply counts as stalled when it is blank, or when an
            // action prompt has seen no tool call yet and a short reply holds a stall phrase;
            // "Would you like me to add a compressor?" hits "?" and gets kNudgeStalled.
            if (roundLeft && !nudged) {
                const bool stalled = blank || (actionPrompt && toolCallsSoFar == 0 && reply.content.size() <= 1400 &&
                                               containsStallPhrase(reply.content));
                const bool unwired = actionPrompt && tools.outputUnwired && tools.outputUnwired();
                if (stalled || unwired) {
                    const char* text = blank ? kNudgeEmpty : (unwired && !stalled ? kNudgeUnwired : kNudgeStalled);
                    pushItem(conversation, roleText("user", text));
                    nudged = true;
                    continue;
                }
            }
            // A blank reply that can no longer be nudged (no round left or nudge spent) ends the
            // run with an error.
            if (blank) {
                outcome.error = kEmptyReplyError;
                return outcome;
            }
            outcome.ok = true;
            outcome.text = reply.content;
            return outcome;
        }

        // Counts every requested call, including those beyond the per-reply cap.
        toolCallsSoFar += static_cast<int>(reply.toolCalls.size());
        std::string repeated;
        for (const ToolCall& call : reply.toolCalls) {
            // Identical name and argument pairs are counted over the whole run; the first pair to
            // reach three sets the single warning of the run, and later repeats are not warned
            // again.
            const int count = ++signatures[call.name + "|" + call.arguments];
            if (count >= 3 && !repeatWarned) {
                repeatWarned = true;
                repeated = call.name;
            }
        }
        for (std::size_t c = 0; c < reply.toolCalls.size(); ++c) {
            const ToolCall& call = reply.toolCalls[c];
            // Calls past the cap get an error result instead of running, so every call id in the
            // reply still has a tool message.
            if (c >= kMaxToolCallsPerReply) {
                pushItem(conversation, toolMessage(call, overCapResult()));
                continue;
            }
            if (cancelled()) return stop();
            // Without a run hook, every call receives the over-cap error text as its result.
            pushItem(conversation, toolMessage(call, tools.run ? tools.run(call) : overCapResult()));
        }
        // Pushed after all tool results of this reply, so it does not split the calls from their
        // results.
        if (!repeated.empty()) {
            pushItem(conversation,
                     roleText("user", "You have now called " + repeated +
                                          " with identical arguments three times. Stop repeating it: take a "
                                          "different step or finish and report what you changed and what is still "
                                          "missing."));
        }
    }

    // Rounds used up: one request the model must answer in text. The Messages
    // service refuses a history with tool blocks and no tool definitions, so
    // there the definitions go along with the tool choice "none".
    if (cancelled()) return stop();
    compactKeeping(conversation, budget, keep);
    // A copy, so setting toolChoiceNone does not leak into the caller's config.
    ChatConfig finalConfig = config;
    // An empty tool list is the default, so the model is offered no tools for this request.
    JsonValue finalTools = JsonValue::array();
    const bool toolBlocks = std::any_of(conversation.items.begin(), conversation.items.end(),
                                        [](const JsonValue& m) { return hasRole(m, "tool"); });
    if (config.messagesDialect() && toolBlocks) {
        finalTools = tools.catalogue;
        finalConfig.toolChoiceNone = true;
    }
    ChatReply last = requestChat(finalConfig, conversation, finalTools, tools.post);
    if (cancelled()) return stop();
    if (last.ok && !isBlank(last.content)) {
        outcome.ok = true;
        outcome.text = last.content;
        outcome.rounds += 1;
        addTokens(last);
        outcome.error.clear();
        return outcome;
    }
    // Reached when the final request failed or came back blank; its error text is replaced by this
    // message.
    outcome.ok = false;
    outcome.error = "the assistant used its whole tool budget (" + std::to_string(maxRounds) +
                    " rounds) - send \"continue\" to let it keep going";
    return outcome;
}

}  // namespace zel
