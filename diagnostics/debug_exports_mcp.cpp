// Diagnostic exports of the MCP endpoint, used by zelhost's mcp command: start
// and stop the endpoint, read its state, and answer one message without HTTP
// (the stdio transport).
#include <string>

#include "assistant/mcp_live_backend.h"
#include "assistant/mcp_methods.h"
#include "assistant/mcp_server.h"
#include "base/export.h"
#include "base/json.h"

// Starts the endpoint at `port` (or the next free one); the port in use, or -1.
ZEL_EXPORT int ZEL_DebugMcpStart(int port) { return zel::startMcpServer(port); }

ZEL_EXPORT int ZEL_DebugMcpStop() { return zel::stopMcpServer(5000) ? 1 : 0; }

// {"on","port","url","clients","lastCall","error","token"}: the token is
// handed to the process that loaded the module, which prints it for its user.
ZEL_EXPORT const char* ZEL_DebugMcpState() {
    static thread_local std::string text;
    const zel::McpServerState state = zel::mcpServerState();
    zel::JsonValue o = zel::JsonValue::object();
    zel::setMember(o, "on", state.on);
    zel::setMember(o, "port", state.port);
    zel::setMember(o, "url", state.url);
    zel::setMember(o, "clients", static_cast<double>(state.clients));
    zel::setMember(o, "lastCall", state.lastCall);
    zel::setMember(o, "error", state.error);
    zel::setMember(o, "token", zel::mcpAccessToken());
    text = zel::writeJson(o);
    return text.c_str();
}

// Answers one JSON-RPC message text; "" for a notification.
ZEL_EXPORT const char* ZEL_DebugMcpMessage(const char* message) {
    static thread_local std::string text;
    static const zel::McpBackend backend = zel::liveMcpBackend();
    text = zel::handleMcpText(message != nullptr ? message : "", backend);
    return text.c_str();
}
