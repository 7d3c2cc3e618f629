/*
 * Keeps at most one MCP endpoint per process behind a single lock. startMcpServer builds an
 * McpEndpoint over the live backend, hands its handle method to an McpListener, and writes the
 * access file (URL, token, process id) once the listener has a port. Both restarts and
 * stopMcpServer go through stopLocked, which also removes the access file. The settings helpers
 * read mcp.enabled and mcp.port and call start or stop. The token is made once per process and
 * shared by the access file, the endpoint and the client configuration.
 */
#include "assistant/mcp_server.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>

#include "assistant/app_folder.h"
#include "assistant/mcp_endpoint.h"
#include "assistant/mcp_listener.h"
#include "assistant/mcp_live_backend.h"
#include "assistant/settings_file.h"
#include "base/json.h"
#include "base/log.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace zel {
namespace {

// The state every public function reads or changes under `mutex`. `askedPort` is the port last
// requested, not the one bound, so a later start with the same request keeps the running listener.
struct Server {
    std::mutex mutex;
    std::unique_ptr<McpEndpoint> endpoint;
    std::unique_ptr<McpListener> listener;
    int askedPort = -1;
    std::string error;
};

Server& server() {
    static Server* s = new Server();  // lives as long as the process: connection threads may outlast a stop
    return *s;
}

unsigned long processId() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

std::string urlFor(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/mcp"; }

// Written only after a successful start. If the file cannot be opened, nothing is written and
// nothing is logged, and the start still counts as a success.
void writeAccessFile(int port) {
    const std::string path = appDataFile("mcp.json");
    makeParentFolder(path);
    JsonValue o = JsonValue::object();
    setMember(o, "url", urlFor(port));
    setMember(o, "token", mcpAccessToken());
    setMember(o, "pid", static_cast<double>(processId()));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out << writeJson(o) << "\n";
}

void removeAccessFile() { std::remove(appDataFile("mcp.json").c_str()); }

// Stops the running endpoint under the server's lock.
bool stopLocked(Server& s, int timeoutMs) {
    // Having nothing to stop counts as a clean stop, so callers may call this whether or not the
    // endpoint runs.
    if (!s.listener) return true;
    const bool ended = s.listener->stop(timeoutMs);
    if (ended) {
        s.listener.reset();
        s.endpoint.reset();
    } else {
        // A connection thread still uses them: they stay for the process's life.
        logLine("mcp: a connection was still busy when the endpoint stopped");
        // release() drops ownership without deleting, so the objects are never freed. The next
        // start makes fresh ones.
        s.listener.release();
        s.endpoint.release();
    }
    // The access file is removed whether or not the stop was clean, so it never names a stopped
    // endpoint.
    removeAccessFile();
    logLine("mcp: endpoint stopped");
    return ended;
}

}  // namespace

std::string mcpAccessToken() {
    // A function-local static is initialised once, even under concurrent first calls. An empty
    // token is kept for the process's life, so a failed random source is not retried.
    static const std::string token = makeAccessToken();
    return token;
}

int startMcpServer(int preferredPort) {
    Server& s = server();
    std::lock_guard<std::mutex> lock(s.mutex);
    // For the same request, the bound port is returned as is; it is not compared with the request.
    if (s.listener && s.askedPort == preferredPort) return s.listener->port();
    // Any other request restarts the endpoint. The old one is stopped first, waiting up to 5 s,
    // before the new listener takes a port.
    stopLocked(s, 5000);
    const std::string token = mcpAccessToken();
    if (token.empty()) {
        s.error = "no random source for the token";
        logLine("mcp: not started: no random source for the token");
        return -1;
    }
    auto endpoint = std::make_unique<McpEndpoint>(token, liveMcpBackend());
    auto listener = std::make_unique<McpListener>();
    // The handler captures the raw endpoint pointer, so the endpoint must outlive every connection
    // thread; that is why stopLocked releases rather than deletes it after a timeout.
    McpEndpoint* e = endpoint.get();
    std::string error;
    const int port = listener->start(preferredPort, [e](const HttpRequest& r) { return e->handle(r); }, HttpLimits{}, error);
    // On failure both new objects are destroyed here and the old endpoint is already stopped, so
    // the server ends up off with `error` set.
    if (port < 0) {
        s.error = error;
        logLinef("mcp: not started: %s", error.c_str());
        return -1;
    }
    s.endpoint = std::move(endpoint);
    s.listener = std::move(listener);
    s.askedPort = preferredPort;
    s.error.clear();
    writeAccessFile(port);
    logLinef("mcp: serving on %s", urlFor(port).c_str());
    return port;
}

bool stopMcpServer(int timeoutMs) {
    Server& s = server();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.askedPort = -1;
    return stopLocked(s, timeoutMs);
}

McpServerState mcpServerState() {
    Server& s = server();
    std::lock_guard<std::mutex> lock(s.mutex);
    McpServerState state;
    state.error = s.error;
    if (!s.listener) return state;
    state.on = true;
    state.port = s.listener->port();
    state.url = urlFor(state.port);
    // `endpoint` is non-null whenever `listener` is, because both are set and cleared together.
    state.clients = s.endpoint->sessionCount();
    state.lastCall = s.endpoint->lastCall();
    return state;
}

std::string mcpClientConfig() {
    const McpServerState state = mcpServerState();
    JsonValue headers = JsonValue::object();
    setMember(headers, "Authorization", "Bearer " + mcpAccessToken());
    JsonValue entry = JsonValue::object();
    setMember(entry, "type", "http");
    // While off, the URL uses the default port, not the port the settings may ask for.
    setMember(entry, "url", state.on ? state.url : urlFor(kMcpDefaultPort));
    setMember(entry, "headers", headers);
    JsonValue servers = JsonValue::object();
    setMember(servers, "zelanalyzer", entry);
    JsonValue root = JsonValue::object();
    setMember(root, "mcpServers", servers);
    return writeJson(root);
}

int mcpPortSetting(const SettingsFile& settings) {
    const std::string text = settings.settingValue(kSettingMcpPort, "");
    char* end = nullptr;
    const long port = std::strtol(text.c_str(), &end, 10);
    // Example: "47800" gives 47800, while "80", "70000", "12ab" and "" all give the default.
    if (text.empty() || *end != '\0' || port < 1024 || port > 65535) return kMcpDefaultPort;
    return static_cast<int>(port);
}

void applyMcpSettings(const SettingsFile& settings) {
    // When enabled, startMcpServer keeps a running endpoint if the port request is unchanged. When
    // disabled, only a running endpoint is stopped.
    if (settings.settingValue(kSettingMcpEnabled, "0") == "1") startMcpServer(mcpPortSetting(settings));
    else if (mcpServerState().on) stopMcpServer(5000);
}

void startMcpFromSettings() {
    SettingsFile settings;
    // A missing or unreadable settings file leaves things as they are. Unlike applyMcpSettings,
    // this never stops a running endpoint.
    if (!settings.readSettingsFile(defaultSettingsPath())) return;
    if (settings.settingValue(kSettingMcpEnabled, "0") == "1") startMcpServer(mcpPortSetting(settings));
}

}  // namespace zel
