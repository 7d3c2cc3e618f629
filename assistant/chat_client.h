// One step of the assistant's conversation as one request to the language-model
// service, in the chat-completions or the Messages dialect. Assembly is pure;
// only requestChat and sendChatRequest touch the network, through a PostFunction.
#pragma once

#include <string>

#include "assistant/chat_config.h"
#include "assistant/chat_reply.h"
#include "assistant/http_transport.h"
#include "base/json.h"

namespace zel {

// baseUrl without its trailing "/"s, then path.
std::string joinUrl(const std::string& baseUrl, const std::string& path);

// True when the model takes "max_completion_tokens" and no temperature.
bool usesCompletionTokenLimit(const std::string& model);

// Request bodies, members in the order the services document.
JsonValue buildCompletionsBody(const ChatConfig& config, const JsonValue& messages, const JsonValue& tools);
JsonValue buildMessagesBody(const ChatConfig& config, const JsonValue& messages, const JsonValue& tools);

// The URL and headers of a request in the config's dialect.
std::string chatUrl(const ChatConfig& config);
HeaderList chatHeaders(const ChatConfig& config);

// Writes the body, POSTs it and maps the outcome to a ChatReply (error texts
// of the status table, with the service's own message appended).
ChatReply sendChatRequest(const ChatConfig& config, const std::string& url, const HeaderList& headers,
                          const JsonValue& body, const PostFunction& post);
ChatReply sendChatRequest(const ChatConfig& config, const std::string& url, const HeaderList& headers,
                          const JsonValue& body);

// The agent loop's one entry point (assistant worker thread). Sends once, and
// once more with a doubled output limit when the answer was cut off empty.
// config.maxTokens may change during the call and is restored before it returns.
ChatReply requestChat(ChatConfig& config, const JsonValue& messages, const JsonValue& tools, const PostFunction& post);
ChatReply requestChat(ChatConfig& config, const JsonValue& messages, const JsonValue& tools);

}  // namespace zel
