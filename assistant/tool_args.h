// Reading a tool call's arguments strictly: a member that is missing when it
// is required, or present with the wrong kind of value, or a number that is
// not finite, is reported by name instead of being replaced by a default.
// Null members count as absent. Numbers meant as integers are clamped to
// their range before conversion and truncated toward zero.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"

namespace zel {

// Reads the arguments text of a tool call. An empty text is the empty object.
// False, with `error` naming the problem, when the text is not a JSON object.
bool parseToolArguments(const std::string& text, JsonValue& out, std::string& error);

class ArgReader {
public:
    explicit ArgReader(const JsonValue& arguments) : args_(arguments) {}

    // True when the member is present and not null.
    bool has(const char* key) const;

    // An integer argument; absent gives nothing (or the missing error when
    // required). The value is clamped to lo..hi before it is truncated.
    std::optional<std::int64_t> integer(const char* key, bool required, double lo, double hi);
    std::optional<double> number(const char* key, bool required);
    std::optional<std::string> text(const char* key, bool required);
    // A boolean, or a number standing for one (0 is false).
    std::optional<bool> flag(const char* key, bool required);

    // Records an error of the caller's own (the first error wins).
    void fail(const std::string& message);
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

private:
    const JsonValue* member(const char* key, bool required);

    const JsonValue& args_;
    std::string error_;
};

// "missing required argument 'key'".
std::string missingArgument(const char* key);

}  // namespace zel
