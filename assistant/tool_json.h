// Small helpers the tool executors share for their result objects and texts.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"

namespace zel {

// Sets a number member from an integer.
inline void setInteger(JsonValue& object, const char* key, std::int64_t value) {
    setMember(object, key, JsonValue(static_cast<double>(value)));
}

// Maps A..Z to a..z and leaves every other byte (UTF-8 included) as it is.
inline std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace zel
