// The tools that are listed in the catalogue but whose executors are not part
// of this build yet: the analysis readings, the arrangement and offline
// render tools, and the user-choice picker. They all end up here, in one
// place, and are answered with an error result until their executors exist.
#pragma once

#include <string>

#include "assistant/tool_dispatch.h"

namespace zel {

std::string pendingTool(const std::string& name, const ToolContext& toolContext);

}  // namespace zel
