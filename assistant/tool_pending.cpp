#include "assistant/tool_pending.h"

namespace zel {

// For a catalogued tool without an executor in this build.
std::string pendingTool(const std::string& name, const ToolContext&) {
    return errorResult(name + " is not available in this version; use the graph and mixer tools");
}

}  // namespace zel
