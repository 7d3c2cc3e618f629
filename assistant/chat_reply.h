// The plain record one chat exchange turns into, and the parsers of both
// wire dialects. Pure functions: no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "assistant/tool_call.h"
#include "base/json.h"

namespace zel {

struct ChatReply {
    bool ok = false;
    std::string error;                 // set when ok is false
    std::string content;               // the model's text (may be empty)
    std::vector<ToolCall> toolCalls;   // in the service's order
    std::string finishReason;          // finish_reason / stop_reason as received
    bool truncated = false;            // stopped at the output limit
    std::int32_t promptTokens = 0;
    std::int32_t completionTokens = 0;
    std::int32_t cachedTokens = 0;     // chat completions only
    // The model's reasoning text ("reasoning_content" of chat completions, the
    // thinking blocks' text of the Messages dialect). Services that think
    // before calling tools want it back on the assistant turn that made the calls.
    std::string reasoningContent;
    // Messages dialect only: the answer's content blocks as received, kept when
    // they hold thinking blocks and tool calls, because that turn has to be sent
    // back verbatim (signatures included) for the tool loop to go on. Null otherwise.
    JsonValue replayBlocks;
    // The base URL (without trailing "/") of the service that answered; set by
    // requestChat. Reasoning and replay blocks go back to that service only.
    std::string service;
};

// Conversation members the client adds to an assistant message beside the
// chat-completions ones; see assistantMessage.
constexpr const char* kReasoningMember = "reasoning_content";
constexpr const char* kReplayBlocksMember = "anthropic_content";
// Beside those two: the service that produced them (ChatReply::service).
constexpr const char* kReplayServiceMember = "replay_service";

ChatReply parseCompletionsReply(const std::string& text);
ChatReply parseMessagesReply(const std::string& text);

// The assistant message the agent loop appends for a reply:
// {"role":"assistant","content":…[,"reasoning_content":…][,"tool_calls":[…]][,"anthropic_content":[…]]
//  [,"replay_service":…]}; the last one when either reasoning or blocks were kept.
JsonValue assistantMessage(const ChatReply& reply);

// The text of a non-2xx status ("HTTP 401 (authentication failed - check API
// key)", "HTTP error" for one without its own text, "network error" for 0).
std::string httpStatusText(int status);

// The service's own error.message in a response body, or empty.
std::string serviceErrorMessage(const std::string& body);

}  // namespace zel
