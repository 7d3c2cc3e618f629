// Small helpers shared by the chat client's tests.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"

namespace zel::test {

inline JsonValue json(const std::string& text) {
    std::string error;
    JsonValue v = parseJson(text, &error);
    if (!error.empty()) throw std::runtime_error("bad test JSON: " + error + " in " + text);
    return v;
}

// The member names of an object, in order.
inline std::vector<std::string> memberNames(const JsonValue& object) {
    std::vector<std::string> names;
    for (const auto& [key, value] : object.members) names.push_back(key);
    return names;
}

using Names = std::vector<std::string>;

}  // namespace zel::test
