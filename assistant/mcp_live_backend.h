// The MCP methods' reach into this process: the assistant's catalogue and
// dispatcher, run one call at a time, on the instance the user works with.
#pragma once

#include "assistant/mcp_methods.h"

namespace zel {

// Tool calls go through dispatchTool with the latest analysis report and the
// graph of the instance the user works with (the capture's rule: the current
// instance, else the one feeding the capture, else the first); other tracks
// through the tools' own "track" argument. One call runs at a time.
McpBackend liveMcpBackend();

}  // namespace zel
