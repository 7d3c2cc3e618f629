/*
 * Turns a response body in either dialect into a ChatReply, and turns a ChatReply back into an
 * assistant message in the chat-completions shape for the conversation. Both parsers fail the same
 * way. Unparsable JSON gives a "json: " error. A well-formed body without an answer gives the
 * service's error message, "provider error" or a fixed text. assistantMessage stores reasoning,
 * replay blocks and the answering service as extra members, which chat_client strips or replays
 * per service.
 */
#include "assistant/chat_reply.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace zel {

namespace {

// Token counts arrive as JSON numbers of any size; out-of-range values are
// clamped instead of being converted with undefined behaviour.
std::int32_t tokenCount(const JsonValue* v) {
    if (!v || !v->isNumber() || std::isnan(v->number)) return 0;
    // The value is truncated toward zero, then clamped: 12.9 gives 12, 3e10 gives the int32
    // maximum, and -1e12 gives the int32 minimum.
    const double x = std::trunc(v->number);
    if (x >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (x <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(x);
}

std::int32_t tokenMember(const JsonValue* object, const char* key) {
    return object && object->isObject() ? tokenCount(object->find(key)) : 0;
}

// Arguments or input as JSON text: a string exactly as received, any other
// value written out; nothing when the member is missing.
std::string argumentsText(const JsonValue* v) {
    if (!v) return std::string();
    // A string is kept verbatim and not re-parsed, so malformed argument text passes on as
    // received and toolInput turns it into {}.
    if (v->isString()) return v->string;
    return writeJson(*v);
}

// The failure text of a 2xx body that is not an answer.
std::string answerlessError(const JsonValue& root, const char* noAnswerText) {
    if (root.isObject()) {
        // Any error member marks the body as a failure even though the status was 2xx; only an
        // error object with a string message gives its own text.
        if (const JsonValue* error = root.find("error")) {
            if (error->isObject()) {
                const JsonValue* message = error->find("message");
                if (message && message->isString()) return message->string;
            }
            return "provider error";
        }
    }
    return noAnswerText;
}

bool parseRoot(const std::string& text, JsonValue& root, ChatReply& reply) {
    std::string error;
    root = parseJson(text, &error);
    if (!error.empty()) {
        reply.error = "json: " + error;
        return false;
    }
    return true;
}

}  // namespace

ChatReply parseCompletionsReply(const std::string& text) {
    ChatReply reply;
    JsonValue root;
    if (!parseRoot(text, root, reply)) return reply;
    const JsonValue* choices = root.isObject() ? root.find("choices") : nullptr;
    if (!choices || !choices->isArray() || choices->items.empty()) {
        reply.error = answerlessError(root, "no choices");
        return reply;
    }
    // Only the first choice is read; any further choices are ignored.
    const JsonValue& choice = choices->items.front();
    if (const JsonValue* message = choice.isObject() ? objectMember(choice, "message") : nullptr) {
        if (const JsonValue* content = message->find("content"); content && content->isString())
            reply.content = content->string;
        if (const JsonValue* reasoning = message->find(kReasoningMember); reasoning && reasoning->isString())
            reply.reasoningContent = reasoning->string;
        if (const JsonValue* calls = arrayMember(*message, "tool_calls")) {
            for (const JsonValue& entry : calls->items) {
                ToolCall call;
                // A non-object entry still adds an empty ToolCall, so the calls match the entries
                // one to one.
                if (entry.isObject()) {
                    call.id = stringMember(entry, "id", "");
                    if (const JsonValue* function = objectMember(entry, "function")) {
                        call.name = stringMember(*function, "name", "");
                        call.arguments = argumentsText(function->find("arguments"));
                    }
                }
                reply.toolCalls.push_back(std::move(call));
            }
        }
    }
    if (choice.isObject()) reply.finishReason = stringMember(choice, "finish_reason", "");
    // Both "length" and "max_tokens" count as cut off, and requestChat's retry depends on this
    // flag.
    reply.truncated = reply.finishReason == "length" || reply.finishReason == "max_tokens";
    if (const JsonValue* usage = objectMember(root, "usage")) {
        reply.promptTokens = tokenMember(usage, "prompt_tokens");
        reply.completionTokens = tokenMember(usage, "completion_tokens");
        // cached_tokens sits in a nested object; tokenMember gives 0 when that object or the count
        // is absent.
        reply.cachedTokens = tokenMember(objectMember(*usage, "prompt_tokens_details"), "cached_tokens");
    }
    // ok is set even when the first choice had no message: an empty answer still counts as a
    // successful parse.
    reply.ok = true;
    return reply;
}

ChatReply parseMessagesReply(const std::string& text) {
    ChatReply reply;
    JsonValue root;
    if (!parseRoot(text, root, reply)) return reply;
    const JsonValue* blocks = root.isObject() ? arrayMember(root, "content") : nullptr;
    if (!blocks) {
        reply.error = answerlessError(root, "no content");
        return reply;
    }
    bool thought = false;
    for (const JsonValue& block : blocks->items) {
        if (!block.isObject()) continue;
        const std::string type = stringMember(block, "type", "");
        if (type == "text") {
            // Text blocks are joined with no separator, in the order they arrive.
            reply.content += stringMember(block, "text", "");
        } else if (type == "tool_use") {
            ToolCall call;
            call.id = stringMember(block, "id", "");
            call.name = stringMember(block, "name", "");
            call.arguments = argumentsText(block.find("input"));
            reply.toolCalls.push_back(std::move(call));
        } else if (type == "thinking") {
            thought = true;
            reply.reasoningContent += stringMember(block, "thinking", "");
        } else if (type == "redacted_thinking") {
            // redacted_thinking adds no text but still marks the turn as one with thinking.
            thought = true;
        }
    }
    // The raw blocks are kept only for a turn that both thought and called tools, so
    // assistantBlocks can send it back exactly as received.
    if (thought && !reply.toolCalls.empty()) reply.replayBlocks = *blocks;
    reply.finishReason = stringMember(root, "stop_reason", "");
    // In this dialect only "max_tokens" counts as cut off.
    reply.truncated = reply.finishReason == "max_tokens";
    if (const JsonValue* usage = objectMember(root, "usage")) {
        reply.promptTokens = tokenMember(usage, "input_tokens");
        reply.completionTokens = tokenMember(usage, "output_tokens");
    }
    reply.ok = true;
    return reply;
}

JsonValue assistantMessage(const ChatReply& reply) {
    JsonValue message = JsonValue::object();
    setMember(message, "role", "assistant");
    // content is always present, and empty when the reply held only tool calls; buildMessagesBody
    // then writes no text block for it.
    setMember(message, "content", reply.content);
    if (!reply.reasoningContent.empty()) setMember(message, kReasoningMember, reply.reasoningContent);
    if (!reply.toolCalls.empty()) {
        JsonValue calls = JsonValue::array();
        for (const ToolCall& call : reply.toolCalls) {
            JsonValue function = JsonValue::object();
            setMember(function, "name", call.name);
            // The arguments stay as the text received, so the completions dialect gets the same
            // string back.
            setMember(function, "arguments", call.arguments);
            JsonValue entry = JsonValue::object();
            setMember(entry, "id", call.id);
            setMember(entry, "type", "function");
            setMember(entry, "function", function);
            pushItem(calls, entry);
        }
        setMember(message, "tool_calls", calls);
    }
    if (reply.replayBlocks.isArray()) setMember(message, kReplayBlocksMember, reply.replayBlocks);
    // The service tag is written only with reasoning or replay blocks, the only members
    // fromService guards.
    if ((!reply.reasoningContent.empty() || reply.replayBlocks.isArray()) && !reply.service.empty())
        setMember(message, kReplayServiceMember, reply.service);
    return message;
}

std::string httpStatusText(int status) {
    switch (status) {
        case 0: return "network error";
        case 400: return "HTTP 400 (bad request)";
        case 401: return "HTTP 401 (authentication failed - check API key)";
        case 402: return "HTTP 402 (payment required / insufficient credits)";
        case 403: return "HTTP 403 (forbidden)";
        case 404: return "HTTP 404 (not found - check base URL)";
        case 413: return "HTTP 413 (request too large)";
        case 429: return "HTTP 429 (rate limited)";
        case 500: return "HTTP 500 (provider error)";
        case 502: return "HTTP 502 (bad gateway)";
        case 503: return "HTTP 503 (service unavailable)";
        // Statuses not listed, including other 4xx and 5xx codes, fall back to this text.
        default: return "HTTP error";
    }
}

std::string serviceErrorMessage(const std::string& body) {
    // Every failure (empty body, bad JSON, no error object, a message that is not a string) gives
    // an empty string, which sendChatRequest reads as nothing to append.
    if (body.empty()) return std::string();
    std::string error;
    const JsonValue root = parseJson(body, &error);
    if (!error.empty() || !root.isObject()) return std::string();
    const JsonValue* object = objectMember(root, "error");
    if (!object) return std::string();
    const JsonValue* message = object->find("message");
    return message && message->isString() ? message->string : std::string();
}

}  // namespace zel
