// The MCP Streamable HTTP endpoint without its socket: one HTTP request in,
// one response out. It checks, in this order, the path, the Host and Origin
// headers, the bearer token, the request rate and the method; then the
// session (issued by initialize, required after it, ended by DELETE) and the
// MCP-Protocol-Version header; then it answers the JSON-RPC message.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "assistant/mcp_access.h"
#include "assistant/mcp_http_request.h"
#include "assistant/mcp_methods.h"

namespace zel {

constexpr std::size_t kMcpMaxSessions = 32;
constexpr double kMcpRequestsPerSecond = 100.0;
constexpr double kMcpRequestBurst = 200.0;
constexpr int kMcpSessionIdleSeconds = 3600;

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// The response as sent: status line, the headers, Content-Length and the body.
std::string httpResponseText(const HttpResponse& response, bool keepAlive);
// A refusal with a JSON-RPC error body (id null) and the given status.
HttpResponse httpRefusal(int status, int code, const std::string& message);

class McpEndpoint {
public:
    McpEndpoint(std::string token, McpBackend backend);

    HttpResponse handle(const HttpRequest& request);

    std::size_t sessionCount() const;
    // The last tool called, "" before the first.
    std::string lastCall() const;

private:
    HttpResponse post(const HttpRequest& request);

    const std::string token_;
    McpBackend backend_;
    RequestRate rate_{kMcpRequestsPerSecond, kMcpRequestBurst};
    mutable std::mutex mutex_;
    struct Session {
        std::string protocolVersion;
        std::chrono::steady_clock::time_point lastUsed;
    };
    std::map<std::string, Session> sessions_;
    std::string lastCall_;
};

}  // namespace zel
