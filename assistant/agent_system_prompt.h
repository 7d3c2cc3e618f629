// The first message of every assistant conversation.
#pragma once

#include <string>

namespace zel {

const std::string& assistantSystemPrompt();

}  // namespace zel
