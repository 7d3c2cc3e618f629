/*
 * Turns a tool call's argument text into a JSON object and reads typed members from it. ArgReader
 * keeps only the first error, so a tool can read all its arguments in a row and then check ok()
 * once. Each read that fails returns nothing.
 */
#include "assistant/tool_args.h"

#include <algorithm>
#include <cmath>

namespace zel {

bool parseToolArguments(const std::string& text, JsonValue& out, std::string& error) {
    // std::all_of is true for an empty text too, so both empty and whitespace-only arguments
    // become {}.
    const bool blank = std::all_of(text.begin(), text.end(),
                                   [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
    if (blank) {
        out = JsonValue::object();
        return true;
    }
    std::string readError;
    out = parseJson(text, &readError);
    // Failure is decided by parseJson's error text, not by the value it returns.
    if (!readError.empty()) {
        error = "the arguments are not valid JSON (" + readError + "); nothing was changed";
        return false;
    }
    if (!out.isObject()) {
        error = "the arguments must be a JSON object; nothing was changed";
        return false;
    }
    return true;
}

std::string missingArgument(const char* key) { return std::string("missing required argument '") + key + "'"; }

bool ArgReader::has(const char* key) const {
    const JsonValue* v = args_.find(key);
    return v != nullptr && !v->isNull();
}

void ArgReader::fail(const std::string& message) {
    if (error_.empty()) error_ = message;
}

const JsonValue* ArgReader::member(const char* key, bool required) {
    const JsonValue* v = args_.find(key);
    // A null member is treated like a missing one, including the required-argument error.
    if (v != nullptr && !v->isNull()) return v;
    if (required) fail(missingArgument(key));
    return nullptr;
}

std::optional<double> ArgReader::number(const char* key, bool required) {
    const JsonValue* v = member(key, required);
    if (v == nullptr) return std::nullopt;
    if (!v->isNumber()) {
        fail(std::string("argument '") + key + "' must be a number");
        return std::nullopt;
    }
    if (!std::isfinite(v->number)) {
        fail(std::string("argument '") + key + "' must be a finite number");
        return std::nullopt;
    }
    return v->number;
}

std::optional<std::int64_t> ArgReader::integer(const char* key, bool required, double lo, double hi) {
    const std::optional<double> n = number(key, required);
    if (!n) return std::nullopt;
    // Clamping first keeps the conversion in range, and the cast then truncates toward zero: 9.7
    // with 0..7 gives 7, and -2.5 with -8..8 gives -2.
    return static_cast<std::int64_t>(std::clamp(*n, lo, hi));
}

std::optional<std::string> ArgReader::text(const char* key, bool required) {
    const JsonValue* v = member(key, required);
    if (v == nullptr) return std::nullopt;
    if (!v->isString()) {
        fail(std::string("argument '") + key + "' must be a string");
        return std::nullopt;
    }
    return v->string;
}

std::optional<bool> ArgReader::flag(const char* key, bool required) {
    const JsonValue* v = member(key, required);
    if (v == nullptr) return std::nullopt;
    if (v->isBool()) return v->boolean;
    // Any finite number is accepted, so 2 reads as true. NaN and infinities fall through to the
    // error.
    if (v->isNumber() && std::isfinite(v->number)) return v->number != 0.0;
    fail(std::string("argument '") + key + "' must be true or false");
    return std::nullopt;
}

}  // namespace zel
