// The MCP methods the endpoint serves (JSON-RPC 2.0 messages): initialize,
// ping, tools/list and tools/call over the assistant's catalogue and
// dispatcher, the analyzer's report, the rack and the handbook as resources,
// and logging/setLevel. Transport-free: the HTTP endpoint and zelhost's stdio
// mode hand it one message text at a time.
#pragma once

#include <functional>
#include <string>

#include "base/json.h"

namespace zel {

// The revision this server speaks, and the others it accepts from a client.
constexpr const char* kMcpProtocolVersion = "2025-06-18";
bool isSupportedMcpVersion(const std::string& version);

// Messages nested deeper than this are refused before they are read.
constexpr int kMcpMaxJsonDepth = 64;

// JSON-RPC error codes.
constexpr int kJsonRpcParseError = -32700;
constexpr int kJsonRpcInvalidRequest = -32600;
constexpr int kJsonRpcMethodNotFound = -32601;
constexpr int kJsonRpcInvalidParams = -32602;
constexpr int kMcpResourceNotFound = -32002;

// What the methods reach. Tests give their own.
struct McpBackend {
    std::function<JsonValue()> catalogue;  // the assistant's 22 entries
    // Runs one catalogue tool with its arguments (a JSON object's text) and
    // returns the tool's result text, as the assistant's dispatcher does.
    std::function<std::string(const std::string& name, const std::string& arguments)> callTool;
    std::function<std::string()> report;  // the analyzer's latest report as JSON text
};

// What one message was, for the endpoint's state and log.
struct McpMessageNote {
    std::string method;           // empty for a response or an unreadable message
    std::string tool;             // tools/call: the tool's name
    std::string protocolVersion;  // initialize: the version agreed on
    bool request = false;         // has an id, so an answer is due
    bool failed = false;          // answered with a JSON-RPC error
};

// {"jsonrpc":"2.0","id":id,"error":{"code","message"}}
JsonValue jsonRpcError(const JsonValue& id, int code, const std::string& message);

// Whether `text` nests arrays and objects deeper than `maxDepth` (strings skipped).
bool jsonDeeperThan(const std::string& text, int maxDepth);

// Answers one message text: the response's compact JSON text, or empty for a
// notification or a client's response. Malformed text gets the parse error.
std::string handleMcpText(const std::string& text, const McpBackend& backend, McpMessageNote* note = nullptr);

// The same for a message already read.
JsonValue handleMcpMessage(const JsonValue& message, const McpBackend& backend, McpMessageNote* note = nullptr);

}  // namespace zel
