// Feeds arbitrary bytes to the reply parsers of both chat dialects and to the
// service-address check, and sends whatever the parsers accept back through
// request assembly the way the agent loop would: nothing may crash, every
// failure has a text, and every assembled request reads back as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "assistant/chat_client.h"
#include "assistant/endpoint_policy.h"

namespace {

void check(const zel::ChatReply& reply) {
    if (reply.ok != reply.error.empty()) std::abort();
    if (!reply.ok) return;
    zel::JsonValue conversation = zel::JsonValue::array();
    zel::JsonValue user = zel::JsonValue::object();
    zel::setMember(user, "role", "user");
    zel::setMember(user, "content", "x");
    zel::pushItem(conversation, user);
    zel::pushItem(conversation, zel::assistantMessage(reply));
    for (const zel::ToolCall& call : reply.toolCalls) {
        zel::JsonValue result = zel::JsonValue::object();
        zel::setMember(result, "role", "tool");
        zel::setMember(result, "tool_call_id", call.id);
        zel::setMember(result, "name", call.name);
        zel::setMember(result, "content", call.arguments);
        zel::pushItem(conversation, result);
    }
    zel::ChatConfig config;
    for (const zel::JsonValue& body : {zel::buildCompletionsBody(config, conversation, zel::JsonValue::array()),
                                       zel::buildMessagesBody(config, conversation, zel::JsonValue::array())}) {
        std::string error;
        zel::parseJson(zel::writeJson(body), &error);
        if (!error.empty()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    check(zel::parseCompletionsReply(text));
    check(zel::parseMessagesReply(text));
    zel::serviceErrorMessage(text);
    zel::endpointRefusal(text);
    return 0;
}
