#include "assistant/tool_pending.h"

namespace zel {

// Placeholder until the analysis, arrangement and user-choice executors land.
std::string pendingTool(const std::string& name, const ToolContext&) {
    return errorResult(name + " is not available in this version; use the graph and mixer tools");
}

}  // namespace zel
