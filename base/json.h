// JSON value with value semantics, a compact writer and a lenient reader.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zel {

enum class JsonKind { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };

struct JsonValue {
    JsonKind kind = JsonKind::Null;
    bool boolean = false;
    double number = 0.0;
    std::string string;
    std::vector<JsonValue> items;                             // Array
    std::vector<std::pair<std::string, JsonValue>> members;   // Object, insertion order, duplicates kept

    JsonValue() = default;
    JsonValue(bool b) : kind(JsonKind::Bool), boolean(b) {}
    JsonValue(double n) : kind(JsonKind::Number), number(n) {}
    JsonValue(int n) : kind(JsonKind::Number), number(n) {}
    JsonValue(long long n) : kind(JsonKind::Number), number(static_cast<double>(n)) {}
    JsonValue(unsigned n) : kind(JsonKind::Number), number(n) {}
    JsonValue(std::string s) : kind(JsonKind::String), string(std::move(s)) {}
    JsonValue(const char* s) : kind(JsonKind::String), string(s ? s : "") {}

    static JsonValue array() { JsonValue v; v.kind = JsonKind::Array; return v; }
    static JsonValue object() { JsonValue v; v.kind = JsonKind::Object; return v; }

    bool isNull() const { return kind == JsonKind::Null; }
    bool isBool() const { return kind == JsonKind::Bool; }
    bool isNumber() const { return kind == JsonKind::Number; }
    bool isString() const { return kind == JsonKind::String; }
    bool isArray() const { return kind == JsonKind::Array; }
    bool isObject() const { return kind == JsonKind::Object; }

    // First member with `key`, or null when this is not an object or has no such member.
    const JsonValue* find(const std::string& key) const;
    JsonValue* find(const std::string& key);
};

// Reader nesting bound: deeper input is refused with "too deeply nested".
constexpr int kJsonMaxDepth = 512;

// Reads one value from the start of `text`. On failure `error` (if given) gets
// the reader's message and the result is Null; on success `error` is emptied.
JsonValue parseJson(const std::string& text, std::string* error = nullptr);

// Compact form, no whitespace.
std::string writeJson(const JsonValue& value);
void writeJson(const JsonValue& value, std::string& out);

void setMember(JsonValue& object, const std::string& key, const JsonValue& value);
void pushItem(JsonValue& array, const JsonValue& value);
std::string stringMember(const JsonValue& object, const std::string& key, const std::string& fallback);

// The same first-member rule for the other kinds, with a fallback when the kind differs.
double numberMember(const JsonValue& object, const std::string& key, double fallback);
bool boolMember(const JsonValue& object, const std::string& key, bool fallback);
const JsonValue* arrayMember(const JsonValue& object, const std::string& key);
const JsonValue* objectMember(const JsonValue& object, const std::string& key);

}  // namespace zel
