/*
 * Builds and sends one chat request from the conversation, which is stored in the chat-completions
 * shape. buildCompletionsBody removes the client's own members: replay blocks, the replay service,
 * and reasoning that came from another service. buildMessagesBody rewrites the same history into
 * Messages content blocks. It joins system texts into one system string and puts each turn's tool
 * results into a single user message. requestChat checks the config and the endpoint, picks the
 * URL and headers by dialect, and sends through a PostFunction. It retries once with a larger
 * limit when the reply was cut off empty, then masks the API key in any error text.
 */
#include "assistant/chat_client.h"

#include <algorithm>

#include "assistant/endpoint_policy.h"
#include "base/log.h"

namespace zel {

namespace {

bool hasItems(const JsonValue* v) { return v && v->isArray() && !v->items.empty(); }

// A base URL with or without trailing '/'s names the same service, so reasoning stays usable after
// such an edit to the settings.
std::string serviceOf(const ChatConfig& config) { return joinUrl(config.baseUrl, ""); }

// True when the message's reasoning or replay blocks came from `service`.
// Reasoning goes back only to the service that produced it: others may refuse
// a member they do not know, and another model cannot use it anyway.
bool fromService(const JsonValue& message, const std::string& service) {
    const JsonValue* origin = message.find(kReplayServiceMember);
    return origin && origin->isString() && origin->string == service;
}

// The conversation is kept in the chat-completions shape; members the client
// adds for the Messages dialect or for replay stay out of a chat-completions
// request, and reasoning stays out of one to another service.
JsonValue completionsMessages(const ChatConfig& config, const JsonValue& messages) {
    const std::string service = serviceOf(config);
    JsonValue out = messages;
    for (JsonValue& message : out.items) {
        if (!message.isObject()) continue;
        const bool keepReasoning = fromService(message, service);
        auto& m = message.members;
        // Erase-remove over each message's member list: replay members always go, and reasoning
        // goes only when another service produced it.
        m.erase(std::remove_if(m.begin(), m.end(),
                               [&](const auto& p) {
                                   return p.first == kReplayBlocksMember || p.first == kReplayServiceMember ||
                                          (p.first == kReasoningMember && !keepReasoning);
                               }),
                m.end());
    }
    return out;
}

// tool_use input: the parsed arguments when they are a JSON object, else {}.
JsonValue toolInput(const std::string& arguments) {
    std::string error;
    JsonValue input = parseJson(arguments, &error);
    // A parse error and a parsed non-object both give {}: "[1,2]" and cut-off text like "{\"a\":"
    // both end up as an empty input.
    return error.empty() && input.isObject() ? input : JsonValue::object();
}

// An assistant turn that called tools, as Messages content blocks: its text
// (when there is any), then one tool_use block per call, so the tool_result
// blocks that follow refer to ids the service has seen.
JsonValue assistantBlocks(const JsonValue& message, const JsonValue& calls, const std::string& service) {
    // Stored blocks from this same service are sent back unchanged instead of rebuilt, so thinking
    // blocks return exactly as the service produced them.
    if (const JsonValue* replay = arrayMember(message, kReplayBlocksMember); replay && fromService(message, service))
        return *replay;
    JsonValue blocks = JsonValue::array();
    const JsonValue* content = message.find("content");
    if (content && content->isString() && !content->string.empty()) {
        JsonValue text = JsonValue::object();
        setMember(text, "type", "text");
        setMember(text, "text", content->string);
        pushItem(blocks, text);
    }
    for (const JsonValue& call : calls.items) {
        // A malformed call entry still yields a tool_use block, with an empty id and name, so
        // there is one block per call.
        const JsonValue* function = call.isObject() ? objectMember(call, "function") : nullptr;
        JsonValue use = JsonValue::object();
        setMember(use, "type", "tool_use");
        setMember(use, "id", call.isObject() ? stringMember(call, "id", "") : std::string());
        setMember(use, "name", function ? stringMember(*function, "name", "") : std::string());
        setMember(use, "input", toolInput(function ? stringMember(*function, "arguments", "") : std::string()));
        pushItem(blocks, use);
    }
    return blocks;
}

JsonValue roleMessage(const std::string& role, const JsonValue& content) {
    JsonValue out = JsonValue::object();
    setMember(out, "role", role);
    setMember(out, "content", content);
    return out;
}

std::string redacted(std::string text, const std::string& secret) {
    if (secret.empty()) return text;
    // Searching on after the inserted text: a key that occurs in "[API key]"
    // itself would otherwise be replaced forever.
    static const std::string mask = "[API key]";
    // With the secret "key", the text "a key b key" becomes "a [API key] b [API key]". After each
    // replacement the search resumes just past the mask, so the "key" inside the mask is never
    // matched.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + mask.size()))
        text.replace(at, secret.size(), mask);
    return text;
}

}  // namespace

std::string joinUrl(const std::string& baseUrl, const std::string& path) {
    std::string url = baseUrl;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url + path;
}

bool usesCompletionTokenLimit(const std::string& model) {
    // rfind with position 0 only matches at the start: "o3-mini" and "gpt-5.1" match, while
    // "gpt-4o" does not.
    for (const char* prefix : {"o1", "o3", "o4", "gpt-5"})
        if (model.rfind(prefix, 0) == 0) return true;
    return false;
}

JsonValue buildCompletionsBody(const ChatConfig& config, const JsonValue& messages, const JsonValue& tools) {
    JsonValue body = JsonValue::object();
    setMember(body, "model", config.model);
    setMember(body, "messages", completionsMessages(config, messages));
    // These models get only max_completion_tokens; temperature is left out of their request.
    if (usesCompletionTokenLimit(config.model)) {
        setMember(body, "max_completion_tokens", config.maxTokens);
    } else {
        setMember(body, "temperature", config.temperature);
        setMember(body, "max_tokens", config.maxTokens);
    }
    if (!config.reasoningEffort.empty()) setMember(body, "reasoning_effort", config.reasoningEffort);
    if (hasItems(&tools)) {
        setMember(body, "tools", tools);
        // tool_choice is sent only together with tools; toolChoiceNone keeps the tools visible
        // while asking for no call.
        setMember(body, "tool_choice", config.toolChoiceNone ? "none" : "auto");
    }
    return body;
}

JsonValue buildMessagesBody(const ChatConfig& config, const JsonValue& messages, const JsonValue& tools) {
    JsonValue body = JsonValue::object();
    setMember(body, "model", config.model);
    setMember(body, "max_tokens", config.maxTokens);
    // A reasoning effort switches the request to adaptive thinking and drops the temperature;
    // without one, the temperature is sent instead.
    if (!config.reasoningEffort.empty()) {
        JsonValue thinking = JsonValue::object();
        setMember(thinking, "type", "adaptive");
        JsonValue output = JsonValue::object();
        setMember(output, "effort", config.reasoningEffort);
        setMember(body, "thinking", thinking);
        setMember(body, "output_config", output);
    } else {
        setMember(body, "temperature", config.temperature);
    }

    std::string system;
    JsonValue out = JsonValue::array();
    // The user message that carries the tool results of the latest assistant
    // turn while more results (or a note after them) may still join it.
    // The service wants every result of one turn in one user message, results
    // before any text: split across messages it refuses the request, and the
    // model learns to stop calling tools in parallel.
    JsonValue* results = nullptr;
    if (messages.isArray()) {
        for (const JsonValue& message : messages.items) {
            if (!message.isObject()) continue;
            const std::string role = stringMember(message, "role", "");
            const JsonValue* content = message.find("content");
            // Each tool message becomes a tool_result block. The first one in a run opens a new
            // user message, and later ones append to it. For example, assistant(calls A,B), tool
            // A, tool B, user "note" yields one user message holding [result A, result B, text
            // "note"].
            if (role == "tool") {
                JsonValue result = JsonValue::object();
                setMember(result, "type", "tool_result");
                setMember(result, "tool_use_id", stringMember(message, "tool_call_id", ""));
                setMember(result, "content", content && content->isString() ? content->string : std::string());
                if (results == nullptr) {
                    pushItem(out, roleMessage("user", JsonValue::array()));
                    // results points into the last item of out. Every branch that pushes another
                    // message to out first resets results, so the pointer is never used after
                    // out's items grow.
                    results = out.items.back().find("content");
                }
                pushItem(*results, result);
                continue;
            }
            if (role == "user" && results != nullptr && content && content->isString()) {
                // A note sent right after the results (a warning, a nudge)
                // follows them as text in the same message.
                if (!content->string.empty()) {
                    JsonValue text = JsonValue::object();
                    setMember(text, "type", "text");
                    setMember(text, "text", content->string);
                    pushItem(*results, text);
                }
                // The note closes the group, and a later tool result opens a new user message.
                results = nullptr;
                continue;
            }
            // System messages anywhere in the history are joined in order, separated by a blank
            // line, into the one top-level system string; they do not break a results group.
            if (role == "system") {
                if (content && content->isString() && !content->string.empty()) {
                    if (!system.empty()) system += "\n\n";
                    system += content->string;
                }
            } else if (role == "assistant" && hasItems(message.find("tool_calls"))) {
                results = nullptr;
                pushItem(out, roleMessage(role, assistantBlocks(message, *message.find("tool_calls"), serviceOf(config))));
            } else if (role == "assistant" && (!content || content->isNull() ||
                                               (content->isString() && content->string.empty()))) {
                // Nothing to say: the service refuses empty text blocks.
            } else {
                results = nullptr;
                // A missing content is sent as an empty string; content of any other type passes
                // through as it is.
                pushItem(out, roleMessage(role, content ? *content : JsonValue("")));
            }
        }
    }
    setMember(body, "messages", out);
    // The system member is left out entirely when no system text was found.
    if (!system.empty()) setMember(body, "system", system);

    if (hasItems(&tools)) {
        JsonValue defs = JsonValue::array();
        for (const JsonValue& tool : tools.items) {
            // Each definition is unwrapped from its "function" object into name, description and
            // input_schema; entries without that object are dropped.
            const JsonValue* function = tool.isObject() ? objectMember(tool, "function") : nullptr;
            if (!function) continue;
            const JsonValue* parameters = function->find("parameters");
            JsonValue def = JsonValue::object();
            setMember(def, "name", stringMember(*function, "name", ""));
            setMember(def, "description", stringMember(*function, "description", ""));
            setMember(def, "input_schema", parameters ? *parameters : JsonValue::object());
            pushItem(defs, def);
        }
        setMember(body, "tools", defs);
        // Unlike the completions body, tool_choice appears here only to forbid calls; otherwise
        // the member is left out.
        if (config.toolChoiceNone) {
            JsonValue choice = JsonValue::object();
            setMember(choice, "type", "none");
            setMember(body, "tool_choice", choice);
        }
    }
    return body;
}

std::string chatUrl(const ChatConfig& config) {
    return joinUrl(config.baseUrl, config.messagesDialect() ? "/messages" : "/chat/completions");
}

HeaderList chatHeaders(const ChatConfig& config) {
    // The Messages dialect authenticates with x-api-key plus a version header, and
    // chat-completions with a Bearer token.
    HeaderList headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    if (config.messagesDialect()) {
        headers.emplace_back("x-api-key", config.apiKey);
        headers.emplace_back("anthropic-version", "2023-06-01");
    } else {
        headers.emplace_back("Authorization", "Bearer " + config.apiKey);
    }
    return headers;
}

ChatReply sendChatRequest(const ChatConfig& config, const std::string& url, const HeaderList& headers,
                          const JsonValue& body, const PostFunction& post) {
    const std::string text = writeJson(body);
    const PostResult result = post(url, headers, text, config.timeoutMs);
    // Only sizes and the status are logged, not the body or the headers that carry the key.
    logLinef("ai: chat request of %llu bytes: status %d, %llu bytes back%s",
             static_cast<unsigned long long>(text.size()), result.status,
             static_cast<unsigned long long>(result.body.size()), result.ok ? "" : " (failed)");
    if (result.ok) return config.messagesDialect() ? parseMessagesReply(result.body) : parseCompletionsReply(result.body);
    ChatReply reply;
    // A transport error text takes precedence over the status text. For example, status 429 with
    // the body {"error":{"message":"slow down"}} gives "HTTP 429 (rate limited): slow down".
    reply.error = !result.error.empty() ? result.error : httpStatusText(result.status);
    const std::string message = serviceErrorMessage(result.body);
    if (!message.empty()) reply.error += ": " + message;
    return reply;
}

ChatReply sendChatRequest(const ChatConfig& config, const std::string& url, const HeaderList& headers,
                          const JsonValue& body) {
    return sendChatRequest(config, url, headers, body, postRequest);
}

ChatReply requestChat(ChatConfig& config, const JsonValue& messages, const JsonValue& tools, const PostFunction& post) {
    ChatReply reply;
    // The checks run in this order and stop at the first problem, before any URL, header or body
    // is built: key, base URL, the base's path for this dialect, then the full URL.
    if (config.apiKey.empty()) {
        reply.error = "missing API key (BYOK: configure it in settings)";
        return reply;
    }
    if (config.baseUrl.empty()) {
        reply.error = "missing base URL";
        return reply;
    }
    if (std::string problem = endpointPathProblem(config.messagesDialect(), config.baseUrl); !problem.empty()) {
        reply.error = problem;
        return reply;
    }
    const std::string url = chatUrl(config);
    if (std::string refusal = endpointRefusal(url); !refusal.empty()) {
        reply.error = refusal;
        return reply;
    }
    const HeaderList headers = chatHeaders(config);
    // The body is a lambda so the retry rebuilds it with the raised maxTokens.
    auto body = [&] {
        return config.messagesDialect() ? buildMessagesBody(config, messages, tools)
                                        : buildCompletionsBody(config, messages, tools);
    };
    const std::int32_t configured = config.maxTokens;
    reply = sendChatRequest(config, url, headers, body(), post);
    // A retry happens only for a reply with no error, no text and no tool calls that was still cut
    // off. The limit doubles, up to 32768: 8192 becomes 16384 and 32000 becomes 32768. A limit
    // that is not positive or is above 32767 gets no retry.
    if (reply.error.empty() && reply.content.empty() && reply.toolCalls.empty() && reply.truncated &&
        config.maxTokens > 0 && config.maxTokens <= 32767) {
        config.maxTokens = std::min<std::int32_t>(2 * config.maxTokens, 32768);
        reply = sendChatRequest(config, url, headers, body(), post);
    }
    // Restored after sending, so the caller's config keeps the limit from the settings.
    config.maxTokens = configured;
    // The key is masked in whatever error text came back, before it reaches the transcript or
    // lastError.
    reply.error = redacted(reply.error, config.apiKey);
    // The reply records which service answered, so assistantMessage can tag reasoning and replay
    // blocks for fromService to check later.
    reply.service = serviceOf(config);
    return reply;
}

ChatReply requestChat(ChatConfig& config, const JsonValue& messages, const JsonValue& tools) {
    return requestChat(config, messages, tools, postRequest);
}

}  // namespace zel
