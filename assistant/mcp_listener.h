// The MCP endpoint's socket side: a listener on 127.0.0.1 that reads HTTP/1.1
// requests on a thread per connection and answers each through a handler.
// It never touches the audio thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "assistant/mcp_endpoint.h"
#include "assistant/mcp_http_request.h"

namespace zel {

constexpr int kMcpPortsTried = 20;          // the preferred port and the next 19
constexpr std::size_t kMcpMaxConnections = 64;
constexpr int kMcpIdleTimeoutMs = 30000;    // an idle connection is closed after this

class McpListener {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    ~McpListener();

    // Listens on 127.0.0.1 at `preferredPort`, or the next free one of
    // kMcpPortsTried. The port in use, or -1 with `error`.
    int start(int preferredPort, Handler handler, const HttpLimits& limits, std::string& error);
    // Closes the listener and every connection, and waits up to `timeoutMs`
    // for their threads (a tool call in progress finishes first). False when
    // some thread is still running (it is then left detached).
    bool stop(int timeoutMs);
    int port() const { return port_; }

private:
    void acceptLoop();
    void serve(std::uintptr_t socket);

    std::uintptr_t listenSocket_ = ~std::uintptr_t(0);
    int port_ = -1;
    Handler handler_;
    HttpLimits limits_;
    std::thread acceptThread_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable done_;
    std::vector<std::uintptr_t> open_;  // connections being served
    std::size_t running_ = 0;           // connection threads alive
};

}  // namespace zel
