// One run of the assistant: the multi-round conversation with the model, the
// tool calls it asks for, the nudges when it stalls, and the compaction that
// keeps the conversation inside its character budget. Worker thread only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "assistant/chat_client.h"
#include "assistant/chat_config.h"
#include "assistant/tool_call.h"
#include "base/json.h"

namespace zel {

// Rounds one prompt may use before the final text-only request.
constexpr int kAgentMaxRounds = 40;
// Tool calls executed from one reply; the rest are answered with an error.
constexpr std::size_t kMaxToolCallsPerReply = 16;
// Floor of the conversation budget.
constexpr int kMinCompactionBudget = 8000;

struct AgentOutcome {
    bool ok = false;
    std::string text;
    int rounds = 0;
    std::int32_t promptTokens = 0;
    std::int32_t completionTokens = 0;
    std::string error;
};

// What a run needs from the rest of the assistant besides the model.
struct AgentTools {
    // The tool definitions sent with each request (function form).
    JsonValue catalogue = JsonValue::array();
    // Runs one call and gives its result text (an error object on failure).
    std::function<std::string(const ToolCall&)> run;
    // True when the edited graph has nodes and no cable ends at Audio Output.
    // Empty when no graph owner is known.
    std::function<bool()> outputUnwired;
    // The POST the chat client uses (tests hand a scripted one).
    PostFunction post = postRequest;
};

// Whether the prompt holds one of the action words (case-sensitive).
bool isActionPrompt(const std::string& prompt);
// Whether a reply holds one of the stall phrases (case-sensitive).
bool containsStallPhrase(const std::string& text);
// Whether an error text names a context overflow (case-blind).
bool isContextOverflow(const std::string& error);

// Sum over the messages of their compact JSON length plus 4; 0 for a non-array.
std::size_t conversationSize(const JsonValue& conversation);
// Shrinks the conversation in place towards `budget` characters: old tool
// output stubbed, old turns dropped (the newest user turn always stays), long
// texts cut on character boundaries. Returns the resulting size.
std::size_t compactConversation(JsonValue& conversation, int budget);

// Runs the prompt that ends `conversation` (extended in place).
AgentOutcome runAgent(ChatConfig& config, JsonValue& conversation, const AgentTools& tools, int maxRounds,
                      const std::atomic<std::uint8_t>& cancelFlag, bool actionPrompt, int budget);

}  // namespace zel
