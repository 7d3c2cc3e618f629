// The native build serves no socket: the endpoint's logic is tested without one.
#include "assistant/mcp_listener.h"

namespace zel {

McpListener::~McpListener() = default;

int McpListener::start(int, Handler, const HttpLimits&, std::string& error) {
    error = "the MCP endpoint is served by the Windows build only";
    return -1;
}

bool McpListener::stop(int) { return true; }

void McpListener::acceptLoop() {}
void McpListener::serve(std::uintptr_t) {}

}  // namespace zel
