#include "shell/state_blob.h"

#include <algorithm>
#include <cmath>

#include "base/json.h"

namespace zel {
namespace {

// A JSON number as a 32-bit integer, or `fallback` when it is not a number
// or too large to be one.
std::int32_t integerMember(const JsonValue& root, const char* key, std::int32_t fallback) {
    const JsonValue* value = root.find(key);
    if (value == nullptr || !value->isNumber() || !std::isfinite(value->number)) return fallback;
    const double n = std::trunc(value->number);
    if (n < -2147483648.0 || n > 2147483647.0) return fallback;
    return static_cast<std::int32_t>(n);
}

}  // namespace

std::optional<std::uint64_t> readBlobId(const std::string& text) {
    const JsonValue root = parseJson(text);
    if (!root.isObject()) return std::nullopt;
    const JsonValue* id = root.find("id");
    if (id == nullptr) return std::nullopt;
    if (id->isNumber()) {
        // Numbers outside the range of the type have no id to give.
        const double n = std::trunc(id->number);
        if (!std::isfinite(n) || n < 0.0 || n >= 18446744073709551616.0) return std::nullopt;
        return static_cast<std::uint64_t>(n);
    }
    if (!id->isString() || id->string.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : id->string) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');  // wraps like an unsigned reader would
    }
    return value;
}

bool parseState(const std::string& text, ParsedState& out, std::string* why) {
    auto fail = [&](const char* reason) {
        if (why != nullptr) *why = reason;
        return false;
    };
    std::string error;
    const JsonValue root = parseJson(text, &error);
    if (!error.empty() || !root.isObject()) return fail("not a JSON object");
    const JsonValue* rack = root.find("rack");
    if (rack == nullptr || !rack->isObject()) return fail("no \"rack\" object");
    out.rack = Rack();
    if (!readRack(writeJson(*rack), out.rack)) return fail("rack refused");
    out.busMode = integerMember(root, "busMode", -1);
    out.track = integerMember(root, "track", -1);
    out.slotStates.clear();
    if (const JsonValue* states = root.find("slotStates"); states != nullptr && states->isArray()) {
        const std::size_t count = std::min(states->items.size(), out.rack.slots.size());
        out.slotStates.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            if (states->items[i].isString()) out.slotStates[i] = states->items[i].string;
        }
    }
    return true;
}

std::string composeState(std::uint64_t id, std::int32_t track, std::int32_t busMode, const std::string& rackJson,
                         const std::vector<std::string>& slotStates) {
    std::string out = "{\"zelGraph\":1,\"id\":\"" + std::to_string(id) + "\",\"track\":" + std::to_string(track) +
                      ",\"busMode\":" + std::to_string(busMode) + ",\"rack\":" + rackJson;
    bool any = false;
    for (const std::string& s : slotStates) any = any || !s.empty();
    if (any) {
        JsonValue states = JsonValue::array();
        for (const std::string& s : slotStates) pushItem(states, s.empty() ? JsonValue() : JsonValue(s));
        out += ",\"slotStates\":" + writeJson(states);
    }
    out += "}";
    return out;
}

std::string minimalState(std::uint64_t id) {
    return "{\"zelGraph\":1,\"id\":\"" + std::to_string(id) + "\",\"rack\":{},\"rackError\":1}";
}

}  // namespace zel
