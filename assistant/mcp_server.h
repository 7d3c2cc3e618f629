// The process's MCP endpoint: off by default, switched on in the settings
// panel (or by zelhost), serving the assistant's tools to other apps at
// http://127.0.0.1:PORT/mcp with a bearer token made for this process. The
// token and address are written to %APPDATA%\ZELAnalyzer\mcp.json for the
// user's own client configuration; the token is never logged.
#pragma once

#include <cstddef>
#include <string>

namespace zel {

class SettingsFile;

constexpr int kMcpDefaultPort = 47800;
constexpr const char* kSettingMcpEnabled = "mcp.enabled";  // "1" serves
constexpr const char* kSettingMcpPort = "mcp.port";

struct McpServerState {
    bool on = false;
    int port = -1;            // the port in use
    std::size_t clients = 0;  // open sessions
    std::string lastCall;     // the last tool called
    std::string url;
    std::string error;        // why the last start failed
};

// Starts the endpoint (a running one keeps its port when `preferredPort` is
// the port it was asked for, else it moves). The port in use, or -1.
int startMcpServer(int preferredPort);
// Stops it within `timeoutMs`; false when a connection's thread still runs.
bool stopMcpServer(int timeoutMs);
McpServerState mcpServerState();

// The process's token (made on first use; empty when no random source).
std::string mcpAccessToken();
// A client configuration to paste: {"mcpServers":{"zelanalyzer":{"type":"http","url",...,"headers":{"Authorization"}}}}.
std::string mcpClientConfig();

// The port a settings file asks for (default 47800; out-of-range values too).
int mcpPortSetting(const SettingsFile& settings);
// Starts or stops the endpoint as the settings file says.
void applyMcpSettings(const SettingsFile& settings);
// applyMcpSettings with the default settings file; the plug-in calls it when
// an instance starts.
void startMcpFromSettings();

}  // namespace zel
