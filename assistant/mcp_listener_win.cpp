/*
 * Serves HTTP on the loopback address with Winsock: start binds the first free port of its range
 * and runs acceptLoop on its own thread, which hands each connection to a detached serve thread
 * while open_ and running_, guarded by mutex_, track them. serve answers requests until the peer
 * closes, idles out or breaks a rule; stop shuts everything and waits on done_ for running_ to
 * reach zero.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>

#include "assistant/mcp_listener.h"
#include "base/log.h"

namespace zel {
namespace {

// Pieces of at most 1 MiB keep the length inside send's int; zero or an error ends with false.
bool sendAll(SOCKET s, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const int n = send(s, data.data() + sent, static_cast<int>(std::min<std::size_t>(data.size() - sent, 1 << 20)), 0);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// After a refusal the client may still be sending (a body over the limit):
// reading and dropping what comes lets it see the answer instead of a reset.
void lingeringClose(SOCKET s) {
    shutdown(s, SD_SEND);
    DWORD timeout = 2000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    char drop[16384];
    // Draining stops at 8 MiB, at end of stream, or when a read waits past 2 seconds.
    for (std::size_t total = 0; total < (8u << 20);) {
        const int n = recv(s, drop, sizeof drop, 0);
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
    }
}

bool winsockReady() {
    // The static runs WSAStartup once even with concurrent callers, and a failure is kept for
    // every later call.
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

}  // namespace

McpListener::~McpListener() { stop(5000); }

int McpListener::start(int preferredPort, Handler handler, const HttpLimits& limits, std::string& error) {
    if (!winsockReady()) {
        error = "Winsock could not be started";
        return -1;
    }
    handler_ = std::move(handler);
    limits_ = limits;
    stopping_ = false;
    // Preferred 8765 with 8765 and 8766 taken returns 8767; the range also stops at 65535, and a
    // socket that cannot be made ends the search.
    for (int port = preferredPort; port < preferredPort + kMcpPortsTried && port <= 65535; ++port) {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (s == INVALID_SOCKET) {
            error = "no socket could be made";
            return -1;
        }
        BOOL exclusive = TRUE;
        setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<u_short>(port));
        if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(s, SOMAXCONN) == 0) {
            listenSocket_ = static_cast<std::uintptr_t>(s);
            port_ = port;
            // Started only after listenSocket_ is set, since acceptLoop reads it.
            acceptThread_ = std::thread([this] { acceptLoop(); });
            return port;
        }
        closesocket(s);
    }
    error = "ports " + std::to_string(preferredPort) + " to " + std::to_string(preferredPort + kMcpPortsTried - 1) +
            " are all taken";
    return -1;
}

void McpListener::acceptLoop() {
    const SOCKET listener = static_cast<SOCKET>(listenSocket_);
    for (;;) {
        SOCKET client = accept(listener, nullptr, nullptr);
        // Closing the listener in stop makes accept fail; other failures are retried after 10 ms.
        if (client == INVALID_SOCKET) {
            if (stopping_) return;
            Sleep(10);
            continue;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (stopping_ || open_.size() >= kMcpMaxConnections) {
            lock.unlock();
            sendAll(client, httpResponseText(httpRefusal(503, -32000, "Service Unavailable: too many connections"), false));
            closesocket(client);
            continue;
        }
        // Registered before its thread exists, so stop waits for it even if it has not started.
        open_.push_back(static_cast<std::uintptr_t>(client));
        ++running_;
        lock.unlock();
        std::thread([this, client] { serve(static_cast<std::uintptr_t>(client)); }).detach();
    }
}

void McpListener::serve(std::uintptr_t socketValue) {
    const SOCKET s = static_cast<SOCKET>(socketValue);
    DWORD timeout = kMcpIdleTimeoutMs;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    std::string buffer;
    char chunk[8192];
    // Parsing comes before each read, so a pipelined request already buffered is answered at once.
    for (bool open = true; open && !stopping_;) {
        HttpRequest request;
        const HttpParseResult parsed = parseHttpRequest(buffer, limits_, request);
        if (parsed.state == HttpParseState::Refused) {
            sendAll(s, httpResponseText(httpRefusal(parsed.status, -32000, parsed.error), false));
            lingeringClose(s);
            break;
        }
        if (parsed.state == HttpParseState::NeedMore) {
            const int n = recv(s, chunk, sizeof chunk, 0);
            // Ends on close, error, the idle timeout or a shutdown from stop.
            if (n <= 0) break;
            buffer.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        buffer.erase(0, parsed.consumed);
        open = request.keepAlive();
        if (!sendAll(s, httpResponseText(handler_(request), open))) break;
    }
    shutdown(s, SD_BOTH);
    closesocket(s);
    std::lock_guard<std::mutex> lock(mutex_);
    open_.erase(std::remove(open_.begin(), open_.end(), socketValue), open_.end());
    --running_;
    done_.notify_all();
}

// The listener closes and its thread is joined before the shutdowns, so no connection joins open_
// afterwards; wait_for releases mutex_ so serve can unregister. Setting port_ to -1 makes a later
// stop, such as the destructor's, return at once.
bool McpListener::stop(int timeoutMs) {
    if (port_ < 0) return true;
    stopping_ = true;
    closesocket(static_cast<SOCKET>(listenSocket_));
    if (acceptThread_.joinable()) acceptThread_.join();
    std::unique_lock<std::mutex> lock(mutex_);
    // Ends reads in progress; a handler still running answers into a closed socket.
    for (std::uintptr_t c : open_) shutdown(static_cast<SOCKET>(c), SD_BOTH);
    const bool ended = done_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return running_ == 0; });
    port_ = -1;
    return ended;
}

}  // namespace zel
