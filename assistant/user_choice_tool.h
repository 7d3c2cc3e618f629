// The ask_user_choice tool: a question with two to six options shown to the
// user in the open editor's picker; the result names the clicked option.
#pragma once

#include <string>

#include "base/json.h"

namespace zel {

struct InstanceContext;

// Blocks the worker until the user clicked, dismissed the picker, the run was
// stopped or the wait ran out. The picker prefers an editor of `owner`.
std::string askUserChoiceTool(const JsonValue& args, InstanceContext* owner);

}  // namespace zel
