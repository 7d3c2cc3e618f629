// A tool that is listed in the catalogue but whose executor is not part of
// this build: answered here, in one place, with an error result.
#pragma once

#include <string>

#include "assistant/tool_dispatch.h"

namespace zel {

std::string pendingTool(const std::string& name, const ToolContext& toolContext);

}  // namespace zel
