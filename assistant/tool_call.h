#pragma once
#include <string>

namespace zel {

// One tool call the model asked for.
struct ToolCall {
    std::string id;         // empty when the service gave none
    std::string name;
    std::string arguments;  // the arguments as JSON text
};

}  // namespace zel
