/*
 * Serves MCP over HTTP. handle checks the path, a loopback Host, the Origin when one is sent, the
 * token from the Authorization header or the token query parameter, and the rate, in that order,
 * then dispatches by method: DELETE ends a session and POST goes to post. post parses the message,
 * requires a known session for everything except initialize, passes the message to
 * handleMcpMessage, and opens a session after a successful initialize. The session map and
 * lastCall_ are shared across threads under mutex_.
 */
#include "assistant/mcp_endpoint.h"

#include <cstdio>

#include "base/log.h"

namespace zel {
namespace {

// The phrase for the status line; any code not listed gets "Error".
const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 413: return "Content Too Large";
        case 415: return "Unsupported Media Type";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        case 505: return "HTTP Version Not Supported";
        default: return "Error";
    }
}

constexpr int kServerError = -32000;

}  // namespace

// Content-Length is always computed from the body and written after the response's own headers,
// and every response is marked no-store; a 204 with no body gives "Content-Length: 0".
std::string httpResponseText(const HttpResponse& response, bool keepAlive) {
    char line[64];
    std::snprintf(line, sizeof line, "HTTP/1.1 %d %s\r\n", response.status, reason(response.status));
    std::string text = line;
    for (const auto& h : response.headers) text += h.first + ": " + h.second + "\r\n";
    text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    text += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    text += "Cache-Control: no-store\r\n\r\n";
    text += response.body;
    return text;
}

// Each refusal carries a JSON-RPC error object with a default-constructed id, because the message
// is not read at this point.
HttpResponse httpRefusal(int status, int code, const std::string& message) {
    HttpResponse r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = writeJson(jsonRpcError(JsonValue(), code, message));
    if (status == 401) r.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"ZELAnalyzer MCP\"");
    return r;
}

McpEndpoint::McpEndpoint(std::string token, McpBackend backend) : token_(std::move(token)), backend_(std::move(backend)) {}

std::size_t McpEndpoint::sessionCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sessions_.size();
}

std::string McpEndpoint::lastCall() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastCall_;
}

HttpResponse McpEndpoint::handle(const HttpRequest& request) {
    // The log names the method and path only: the target may hold the token.
    if (request.path != "/mcp") return httpRefusal(404, kServerError, "Not Found: the MCP endpoint is /mcp");
    const std::string* host = request.header("host");
    // Host is checked before the token, so a request that names a non-loopback host is refused
    // whatever else it carries: "localhost:3000" passes, "example.test" does not.
    if (host == nullptr || !isLoopbackHost(*host)) {
        logLine("mcp: refused a request whose Host is not loopback");
        return httpRefusal(403, kServerError, "Forbidden: Host must be 127.0.0.1 or localhost");
    }
    const std::string* origin = request.header("origin");
    // A request with no Origin is accepted; only an Origin that is sent must be loopback.
    if (origin != nullptr && !isLoopbackOrigin(*origin)) {
        logLine("mcp: refused a request from a foreign Origin");
        return httpRefusal(403, kServerError, "Forbidden: Origin is not a loopback address");
    }
    const std::string* authorization = request.header("authorization");
    std::string given = authorization != nullptr ? bearerToken(*authorization) : std::string();
    // The query parameter is used only when the header gave no bearer token.
    if (given.empty()) queryParameter(request.query, "token", given);
    if (given.empty()) {
        logLine("mcp: refused a request without a token");
        return httpRefusal(401, kServerError, "Unauthorized: send Authorization: Bearer TOKEN (see mcp.json)");
    }
    if (!tokensEqual(given, token_)) {
        logLine("mcp: refused a request with a wrong token");
        return httpRefusal(401, kServerError, "Unauthorized: wrong token");
    }
    // The rate check comes after authentication, so refused callers do not drain the bucket.
    if (!rate_.admit()) {
        HttpResponse r = httpRefusal(429, kServerError, "Too Many Requests: at most 100 requests per second");
        r.headers.emplace_back("Retry-After", "1");
        return r;
    }
    if (request.method == "GET") {
        HttpResponse r = httpRefusal(405, kServerError, "Method Not Allowed: this server opens no event stream");
        r.headers.emplace_back("Allow", "POST, DELETE");
        return r;
    }
    if (request.method == "DELETE") {
        const std::string* id = request.header("mcp-session-id");
        if (id == nullptr) return httpRefusal(400, kServerError, "Bad Request: Mcp-Session-Id header is required");
        std::lock_guard<std::mutex> lock(mutex_);
        // The map is shared with post running on other threads, hence the lock; an unknown id gets
        // 404, and a known one gets 204 with an empty body.
        if (sessions_.erase(*id) == 0) return httpRefusal(404, kServerError, "Not Found: no such session");
        logLinef("mcp: session ended, %d open", static_cast<int>(sessions_.size()));
        HttpResponse r;
        r.status = 204;
        return r;
    }
    if (request.method != "POST") {
        HttpResponse r = httpRefusal(405, kServerError, "Method Not Allowed: use POST");
        r.headers.emplace_back("Allow", "POST, DELETE");
        return r;
    }
    return post(request);
}

HttpResponse McpEndpoint::post(const HttpRequest& request) {
    const std::string* type = request.header("content-type");
    if (type == nullptr || type->find("application/json") == std::string::npos)
        return httpRefusal(415, kServerError, "Unsupported Media Type: send application/json");
    const auto now = std::chrono::steady_clock::now();

    // Which method is asked decides whether a session must exist.
    std::string peekError;
    // Depth is checked on the raw text, so an over-deep body is never handed to the parser.
    const bool deep = jsonDeeperThan(request.body, kMcpMaxJsonDepth);
    const JsonValue peek = deep ? JsonValue() : parseJson(request.body, &peekError);
    if (deep)
        return httpRefusal(400, kJsonRpcInvalidRequest,
                           "Invalid Request: JSON nested deeper than " + std::to_string(kMcpMaxJsonDepth) + " levels");
    if (!peekError.empty()) return httpRefusal(400, kJsonRpcParseError, "Parse error: " + peekError);
    // Only the method name is read here; a message without one counts as non-initialize and
    // therefore needs a session.
    const bool initialize = stringMember(peek, "method", "") == "initialize";

    const std::string* versionHeader = request.header("mcp-protocol-version");
    if (versionHeader != nullptr && !isSupportedMcpVersion(*versionHeader))
        return httpRefusal(400, kServerError, "Bad Request: Unsupported MCP-Protocol-Version: " + *versionHeader +
                                                  " (supported: 2025-11-25, 2025-06-18, 2025-03-26)");
    std::string sessionId;
    if (!initialize) {
        const std::string* id = request.header("mcp-session-id");
        if (id == nullptr)
            return httpRefusal(400, kServerError, "Bad Request: Mcp-Session-Id header is required (call initialize first)");
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = sessions_.find(*id);
        if (it == sessions_.end()) return httpRefusal(404, kServerError, "Not Found: no such session (initialize again)");
        // Each use resets the idle time by which initialize later prunes sessions.
        it->second.lastUsed = now;
        sessionId = *id;
    } else {
        std::lock_guard<std::mutex> lock(mutex_);
        // Sessions idle longer than kMcpSessionIdleSeconds are dropped before the count, so stale
        // sessions do not hold slots.
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            if (now - it->second.lastUsed > std::chrono::seconds(kMcpSessionIdleSeconds)) it = sessions_.erase(it);
            else ++it;
        }
        if (sessions_.size() >= kMcpMaxSessions)
            return httpRefusal(503, kServerError, "Service Unavailable: too many sessions (at most 32); end one with DELETE");
    }

    McpMessageNote note;
    const JsonValue answerValue = handleMcpMessage(peek, backend_, &note);
    HttpResponse response;
    // A null answer means there is nothing to return: 202 with no body, and no session is opened.
    if (answerValue.isNull()) {
        response.status = 202;
        return response;
    }
    response.headers.emplace_back("Content-Type", "application/json");
    response.body = writeJson(answerValue);
    // lastCall_ changes only when the note names both a method and a tool.
    if (!note.method.empty() && !note.tool.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        lastCall_ = note.tool;
    }
    if (!note.tool.empty()) logLinef("mcp: tools/call %s%s", note.tool.c_str(), note.failed ? " refused" : "");
    if (initialize && !note.failed) {
        // 16 random bytes give a 32-digit hex session id.
        const std::string id = randomHex(16);
        if (id.empty()) return httpRefusal(503, kServerError, "Service Unavailable: no random source for a session id");
        std::lock_guard<std::mutex> lock(mutex_);
        // Checked again because mutex_ was released while the message was handled, so another
        // initialize may have filled the map in the meantime.
        if (sessions_.size() >= kMcpMaxSessions)
            return httpRefusal(503, kServerError, "Service Unavailable: too many sessions (at most 32); end one with DELETE");
        sessions_[id] = Session{note.protocolVersion, now};
        response.headers.emplace_back("Mcp-Session-Id", id);
        logLinef("mcp: session opened (protocol %s), %d open", note.protocolVersion.c_str(), static_cast<int>(sessions_.size()));
    } else if (note.failed && note.method.empty()) {
        response.status = 400;  // unreadable or invalid message
    }
    return response;
}

}  // namespace zel
