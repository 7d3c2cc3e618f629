/*
 * Answers MCP messages given as JSON-RPC text: handleMcpText refuses nesting past kMcpMaxJsonDepth
 * before parsing, then handleMcpMessage checks the envelope, ignores client responses and
 * notifications, and dispatches requests by method name. Tool calls and resource reads go through
 * the McpBackend callbacks, and each message is summed up in an McpMessageNote for the caller.
 */
#include "assistant/mcp_methods.h"

#include <atomic>

namespace zel {
namespace {

// initialize echoes a client's version only when it equals one of these exactly.
constexpr const char* kAcceptedVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26"};
constexpr const char* kLogLevels[] = {"debug", "info", "notice", "warning", "error", "critical", "alert", "emergency"};
constexpr const char* kReportUri = "zel://report";
constexpr const char* kRackUri = "zel://rack";
constexpr const char* kHandbookPrefix = "zel://handbook/";

// An index into kLogLevels, set by logging/setLevel.
std::atomic<int> g_logLevel{1};  // info

JsonValue resultMessage(const JsonValue& id, const JsonValue& result) {
    JsonValue m = JsonValue::object();
    setMember(m, "jsonrpc", "2.0");
    setMember(m, "id", id);
    setMember(m, "result", result);
    return m;
}

JsonValue objectOf(std::initializer_list<std::pair<const char*, JsonValue>> members) {
    JsonValue o = JsonValue::object();
    for (const auto& m : members) setMember(o, m.first, m.second);
    return o;
}

// A client asking "2025-06-18" gets it back; an unlisted or missing version gets
// kMcpProtocolVersion. agreed is written out as well, so the caller can keep it per session.
JsonValue initializeResult(const JsonValue& params, std::string& agreed) {
    const std::string asked = stringMember(params, "protocolVersion", "");
    agreed = isSupportedMcpVersion(asked) ? asked : kMcpProtocolVersion;
    JsonValue capabilities = JsonValue::object();
    setMember(capabilities, "tools", objectOf({{"listChanged", false}}));
    setMember(capabilities, "resources", objectOf({{"subscribe", false}, {"listChanged", false}}));
    setMember(capabilities, "logging", JsonValue::object());
    JsonValue result = JsonValue::object();
    setMember(result, "protocolVersion", agreed);
    setMember(result, "capabilities", capabilities);
    setMember(result, "serverInfo", objectOf({{"name", "ZELAnalyzer"}, {"title", "ZELAnalyzer"}, {"version", "0.1"}}));
    setMember(result, "instructions",
              "Tools of a ZELAnalyzer instance in the user's DAW: measure the audio playing through it (get_loudness, "
              "analyze_audio, render_audio), read and edit its plug-in graph (get_rack, insert_plugin, connect_nodes, "
              "set_plugin_parameter) and the eight-channel mixer. read_mix_guide holds the mixing handbook.");
    return result;
}

// Entries without a "function" object are skipped, and a tool without "parameters" gets the schema
// {"type":"object"}; the catalogue is fetched anew on every call.
JsonValue toolsList(const McpBackend& backend) {
    JsonValue tools = JsonValue::array();
    for (const JsonValue& entry : backend.catalogue().items) {
        const JsonValue* function = objectMember(entry, "function");
        if (function == nullptr) continue;
        JsonValue tool = JsonValue::object();
        setMember(tool, "name", stringMember(*function, "name", ""));
        setMember(tool, "description", stringMember(*function, "description", ""));
        const JsonValue* parameters = objectMember(*function, "parameters");
        setMember(tool, "inputSchema", parameters != nullptr ? *parameters : objectOf({{"type", "object"}}));
        pushItem(tools, tool);
    }
    return objectOf({{"tools", tools}});
}

// Lets tools/call reject an unknown name before the backend runs anything.
bool inCatalogue(const McpBackend& backend, const std::string& name) {
    for (const JsonValue& entry : backend.catalogue().items) {
        const JsonValue* function = objectMember(entry, "function");
        if (function != nullptr && stringMember(*function, "name", "") == name) return true;
    }
    return false;
}

// A tool's result text as MCP content: the text itself, the object as
// structured content, and an error flag when the tool answered {"error": ...}.
JsonValue toolResult(const std::string& text) {
    std::string error;
    const JsonValue parsed = parseJson(text, &error);
    // Only an object whose single member is "error" fails: {"error":"x","hint":1} gets structured
    // content with isError false, and non-object text gets only the text item.
    const bool failed = error.empty() && parsed.isObject() && parsed.members.size() == 1 &&
                        parsed.members[0].first == "error";
    JsonValue content = JsonValue::array();
    pushItem(content, objectOf({{"type", "text"}, {"text", text}}));
    JsonValue result = JsonValue::object();
    setMember(result, "content", content);
    if (error.empty() && parsed.isObject()) setMember(result, "structuredContent", parsed);
    setMember(result, "isError", failed);
    return result;
}

JsonValue resourceEntry(const char* uri, const char* name, const char* title, const char* description) {
    return objectOf({{"uri", uri}, {"name", name}, {"title", title}, {"description", description}, {"mimeType", "application/json"}});
}

JsonValue resourceContents(const std::string& uri, const std::string& text) {
    JsonValue contents = JsonValue::array();
    pushItem(contents, objectOf({{"uri", uri}, {"mimeType", "application/json"}, {"text", text}}));
    return objectOf({{"contents", contents}});
}

}  // namespace

bool isSupportedMcpVersion(const std::string& version) {
    for (const char* v : kAcceptedVersions)
        if (version == v) return true;
    return false;
}

JsonValue jsonRpcError(const JsonValue& id, int code, const std::string& message) {
    JsonValue m = JsonValue::object();
    setMember(m, "jsonrpc", "2.0");
    setMember(m, "id", id);
    setMember(m, "error", objectOf({{"code", code}, {"message", message}}));
    return m;
}

// Counts brackets in the raw text so deep nesting is refused without parsing; brackets inside
// strings are skipped, and a backslash skips the next byte so an escaped quote keeps the string
// open. With maxDepth 2, the third "[" of "[[[1]]]" makes depth 3 and returns true.
bool jsonDeeperThan(const std::string& text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

std::string handleMcpText(const std::string& text, const McpBackend& backend, McpMessageNote* note) {
    // Both early errors carry a null id, since the message was never read.
    if (jsonDeeperThan(text, kMcpMaxJsonDepth)) {
        if (note != nullptr) note->failed = true;
        return writeJson(jsonRpcError(JsonValue(), kJsonRpcInvalidRequest,
                                      "Invalid Request: JSON nested deeper than " + std::to_string(kMcpMaxJsonDepth) + " levels"));
    }
    std::string error;
    const JsonValue message = parseJson(text, &error);
    if (!error.empty()) {
        if (note != nullptr) note->failed = true;
        return writeJson(jsonRpcError(JsonValue(), kJsonRpcParseError, "Parse error: " + error));
    }
    const JsonValue answer = handleMcpMessage(message, backend, note);
    // A null answer means nothing is owed and comes back as an empty string.
    return answer.isNull() ? std::string() : writeJson(answer);
}

JsonValue handleMcpMessage(const JsonValue& message, const McpBackend& backend, McpMessageNote* note) {
    McpMessageNote local;
    McpMessageNote& n = note != nullptr ? *note : local;
    // Cleared first so a reused note keeps nothing from the last message; without a note the local
    // one takes the writes.
    n = McpMessageNote{};
    if (message.isArray()) {
        n.failed = true;
        return jsonRpcError(JsonValue(), kJsonRpcInvalidRequest, "Invalid Request: batches are not supported");
    }
    const JsonValue* id = message.find("id");
    const bool validId = id != nullptr && (id->isString() || id->isNumber());
    const JsonValue* methodValue = message.find("method");
    // Needs an object with jsonrpc "2.0", a string method or else a result or error, and any id a
    // string or number. {"jsonrpc":"2.0","id":null,"method":"ping"} is refused with a null id; a
    // valid id is echoed in the error.
    if (!message.isObject() || stringMember(message, "jsonrpc", "") != "2.0" ||
        (methodValue == nullptr && !(message.find("result") || message.find("error"))) ||
        (methodValue != nullptr && !methodValue->isString()) || (id != nullptr && !validId)) {
        n.failed = true;
        return jsonRpcError(validId ? *id : JsonValue(), kJsonRpcInvalidRequest, "Invalid Request: not a JSON-RPC 2.0 message");
    }
    if (methodValue == nullptr) return {};  // a client's response: nothing is asked of it
    n.method = methodValue->string;
    // The presence of an id alone makes a request.
    n.request = id != nullptr;
    if (!n.request) return {};  // notifications (initialized, cancelled, ...) need no answer

    const std::string& method = n.method;
    // Absent params act as an empty object; present ones must be an object.
    JsonValue params = JsonValue::object();
    if (const JsonValue* p = message.find("params")) {
        if (!p->isObject()) {
            n.failed = true;
            return jsonRpcError(*id, kJsonRpcInvalidParams, "Invalid params: params must be an object");
        }
        params = *p;
    }
    auto fail = [&](int code, const std::string& text) {
        n.failed = true;
        return jsonRpcError(*id, code, text);
    };

    if (method == "initialize") return resultMessage(*id, initializeResult(params, n.protocolVersion));
    if (method == "ping") return resultMessage(*id, JsonValue::object());
    if (method == "tools/list") return resultMessage(*id, toolsList(backend));
    if (method == "tools/call") {
        const std::string name = stringMember(params, "name", "");
        // Recorded before any check, so a rejected call still reports its tool name.
        n.tool = name;
        if (name.empty()) return fail(kJsonRpcInvalidParams, "Invalid params: name is required");
        if (!inCatalogue(backend, name)) return fail(kJsonRpcInvalidParams, "Unknown tool: " + name);
        const JsonValue* arguments = params.find("arguments");
        if (arguments != nullptr && !arguments->isObject() && !arguments->isNull())
            return fail(kJsonRpcInvalidParams, "Invalid params: arguments must be an object");
        // Absent or null arguments become "{}". A tool's own error returns as a result with
        // isError set, not as a JSON-RPC error, and leaves n.failed false.
        const std::string argumentText =
            arguments != nullptr && arguments->isObject() ? writeJson(*arguments) : std::string("{}");
        return resultMessage(*id, toolResult(backend.callTool(name, argumentText)));
    }
    if (method == "resources/list") {
        JsonValue list = JsonValue::array();
        pushItem(list, resourceEntry(kReportUri, "report", "Analyzer report",
                                     "Every figure the analyzer measured on the newest audio of the capture"));
        pushItem(list, resourceEntry(kRackUri, "rack", "Rack", "The graph of the instance the tools edit, and the mixer"));
        return resultMessage(*id, objectOf({{"resources", list}}));
    }
    if (method == "resources/templates/list") {
        JsonValue list = JsonValue::array();
        pushItem(list, objectOf({{"uriTemplate", "zel://handbook/{topic}"},
                                 {"name", "handbook"},
                                 {"title", "Mix handbook"},
                                 {"description", "One topic of the built-in mixing handbook (workflow, vocal, drums, ...)"},
                                 {"mimeType", "application/json"}}));
        return resultMessage(*id, objectOf({{"resourceTemplates", list}}));
    }
    if (method == "resources/read") {
        const std::string uri = stringMember(params, "uri", "");
        if (uri == kReportUri) return resultMessage(*id, resourceContents(uri, backend.report()));
        if (uri == kRackUri) return resultMessage(*id, resourceContents(uri, backend.callTool("get_rack", "{}")));
        if (uri.rfind(kHandbookPrefix, 0) == 0 && uri.size() > std::string(kHandbookPrefix).size()) {
            JsonValue args = objectOf({{"topic", uri.substr(std::string(kHandbookPrefix).size())}});
            return resultMessage(*id, resourceContents(uri, backend.callTool("read_mix_guide", writeJson(args))));
        }
        JsonValue error = jsonRpcError(*id, kMcpResourceNotFound, "Resource not found");
        // jsonRpcError sets "error" last, so the last member is the error object that receives the
        // uri as data.
        setMember(error.members.back().second, "data", objectOf({{"uri", uri}}));
        n.failed = true;
        return error;
    }
    if (method == "logging/setLevel") {
        const std::string level = stringMember(params, "level", "");
        // "warning" stores 3; names match case-sensitively.
        for (int i = 0; i < 8; ++i)
            if (level == kLogLevels[i]) {
                g_logLevel.store(i);
                return resultMessage(*id, JsonValue::object());
            }
        return fail(kJsonRpcInvalidParams, "Invalid params: unknown log level \"" + level + "\"");
    }
    return fail(kJsonRpcMethodNotFound, "Method not found: " + method);
}

}  // namespace zel
