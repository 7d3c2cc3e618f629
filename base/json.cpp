#include "base/json.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zel {

const JsonValue* JsonValue::find(const std::string& key) const {
    if (kind != JsonKind::Object) return nullptr;
    for (const auto& m : members)
        if (m.first == key) return &m.second;
    return nullptr;
}

JsonValue* JsonValue::find(const std::string& key) {
    return const_cast<JsonValue*>(static_cast<const JsonValue*>(this)->find(key));
}

// ---------------------------------------------------------------- writer

namespace {

// printf's %g/%lld follow the C locale's decimal point; a host may have set
// another locale, so the point is normalised to '.'.
void appendNumber(double x, std::string& out) {
    if (std::isnan(x)) {
        out += "null";
        return;
    }
    if (std::isinf(x)) {
        // "%.17g" would give "inf", which no JSON reader accepts (a whole saved
        // state would fail to read back); this form reads back as infinity.
        out += x > 0 ? "1e999" : "-1e999";
        return;
    }
    char buf[64];
    if (std::fabs(x) < 1e15 && x == std::trunc(x)) {
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(x));
    } else {
        std::snprintf(buf, sizeof buf, "%.17g", x);
        for (char* p = buf; *p; ++p)
            if (*p == ',') *p = '.';
    }
    out += buf;
}

void appendString(const std::string& s, std::string& out) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

}  // namespace

void writeJson(const JsonValue& v, std::string& out) {
    switch (v.kind) {
        case JsonKind::Null: out += "null"; break;
        case JsonKind::Bool: out += v.boolean ? "true" : "false"; break;
        case JsonKind::Number: appendNumber(v.number, out); break;
        case JsonKind::String: appendString(v.string, out); break;
        case JsonKind::Array:
            out += '[';
            for (size_t i = 0; i < v.items.size(); ++i) {
                if (i) out += ',';
                writeJson(v.items[i], out);
            }
            out += ']';
            break;
        case JsonKind::Object:
            out += '{';
            for (size_t i = 0; i < v.members.size(); ++i) {
                if (i) out += ',';
                appendString(v.members[i].first, out);
                out += ':';
                writeJson(v.members[i].second, out);
            }
            out += '}';
            break;
    }
}

std::string writeJson(const JsonValue& value) {
    std::string out;
    writeJson(value, out);
    return out;
}

// ---------------------------------------------------------------- reader

namespace {

struct Reader {
    const std::string& s;
    size_t pos = 0;
    const char* error = nullptr;

    bool atEnd() const { return pos >= s.size(); }
    void skipWs() {
        while (pos < s.size()) {
            char c = s[pos];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') ++pos;
            else break;
        }
    }
    bool fail(const char* msg) {
        error = msg;
        return false;
    }

    static int hexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return 0;  // any other byte counts as 0
    }
    unsigned readHex4(size_t at) const {
        unsigned v = 0;
        for (size_t i = 0; i < 4; ++i) v = v * 16 + static_cast<unsigned>(hexValue(s[at + i]));
        return v;
    }
    static void appendUtf8(unsigned cp, std::string& out) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    bool readString(std::string& out) {
        if (atEnd() || s[pos] != '"') return fail("expected quote");
        ++pos;
        while (true) {
            if (atEnd()) return fail("unterminated string");
            char c = s[pos++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (atEnd()) return fail("unterminated string");
            char e = s[pos++];
            switch (e) {
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    if (s.size() - pos < 4) return fail("bad \\u");
                    unsigned cp = readHex4(pos);
                    pos += 4;
                    if (cp >= 0xD800 && cp <= 0xDBFF && s.size() - pos >= 6 && s[pos] == '\\' &&
                        s[pos + 1] == 'u') {
                        unsigned low = readHex4(pos + 2);
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            cp = 0x10000 + (cp - 0xD800) * 0x400 + (low - 0xDC00);
                            pos += 6;
                        }
                    }
                    appendUtf8(cp, out);
                    break;
                }
                default: out += e; break;  // '"', '/', '\\' and any other byte stand for themselves
            }
        }
    }

    bool readNumber(JsonValue& out) {
        size_t start = pos;
        if (!atEnd() && (s[pos] == '-' || s[pos] == '+')) ++pos;
        while (!atEnd()) {
            char c = s[pos];
            if ((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+') ++pos;
            else break;
        }
        if (pos == start) return fail("bad number");
        std::string text = s.substr(start, pos - start);
        out = JsonValue(toDouble(text));
        return true;
    }

    // strtod in the C locale's format whatever locale the host has set: the
    // decimal point is swapped for the current locale's before converting.
    static double toDouble(std::string text) {
        const char* point = std::localeconv()->decimal_point;
        if (point && point[0] && point[0] != '.' && !point[1])
            for (char& c : text)
                if (c == '.') c = point[0];
        return std::strtod(text.c_str(), nullptr);
    }

    bool readValue(JsonValue& out, int depth) {
        skipWs();
        if (atEnd()) return fail("unexpected end");
        if (depth > kJsonMaxDepth) return fail("too deeply nested");
        char c = s[pos];
        if (c == '"') {
            out = JsonValue(std::string());
            return readString(out.string);
        }
        if (c == '[') {
            ++pos;
            out = JsonValue::array();
            skipWs();
            if (!atEnd() && s[pos] == ']') {
                ++pos;
                return true;
            }
            while (true) {
                JsonValue item;
                if (!readValue(item, depth + 1)) return false;
                out.items.push_back(std::move(item));
                skipWs();
                if (atEnd()) return fail("unterminated array");
                char d = s[pos++];
                if (d == ',') continue;
                if (d == ']') return true;
                return fail("expected , or ]");
            }
        }
        if (c == '{') {
            ++pos;
            out = JsonValue::object();
            skipWs();
            if (!atEnd() && s[pos] == '}') {
                ++pos;
                return true;
            }
            while (true) {
                skipWs();
                std::string key;
                if (!readString(key)) return false;
                skipWs();
                if (atEnd() || s[pos] != ':') return fail("expected :");
                ++pos;
                JsonValue value;
                if (!readValue(value, depth + 1)) return false;
                out.members.emplace_back(std::move(key), std::move(value));
                skipWs();
                if (atEnd()) return fail("unterminated object");
                char d = s[pos++];
                if (d == ',') continue;
                if (d == '}') return true;
                return fail("expected , or }");
            }
        }
        if (c == 't' || c == 'f') {
            if (s.compare(pos, 4, "true") == 0) {
                pos += 4;
                out = JsonValue(true);
                return true;
            }
            if (s.compare(pos, 5, "false") == 0) {
                pos += 5;
                out = JsonValue(false);
                return true;
            }
            return fail("bad literal");
        }
        if (c == 'n') {
            if (s.compare(pos, 4, "null") == 0) {
                pos += 4;
                out = JsonValue();
                return true;
            }
            return fail("bad null");
        }
        return readNumber(out);
    }
};

}  // namespace

JsonValue parseJson(const std::string& text, std::string* error) {
    Reader r{text};
    JsonValue value;
    if (!r.readValue(value, 0)) {
        if (error) *error = r.error;
        return JsonValue();
    }
    if (error) error->clear();
    return value;
}

// ---------------------------------------------------------------- helpers

void setMember(JsonValue& object, const std::string& key, const JsonValue& value) {
    if (object.kind != JsonKind::Object) object = JsonValue::object();
    if (JsonValue* existing = object.find(key)) {
        if (existing != &value) *existing = JsonValue(value);
        return;
    }
    object.members.emplace_back(key, value);
}

void pushItem(JsonValue& array, const JsonValue& value) {
    if (array.kind != JsonKind::Array) return;
    array.items.push_back(value);
}

std::string stringMember(const JsonValue& object, const std::string& key, const std::string& fallback) {
    const JsonValue* v = object.find(key);
    return v && v->kind == JsonKind::String ? v->string : fallback;
}

double numberMember(const JsonValue& object, const std::string& key, double fallback) {
    const JsonValue* v = object.find(key);
    return v && v->kind == JsonKind::Number ? v->number : fallback;
}

bool boolMember(const JsonValue& object, const std::string& key, bool fallback) {
    const JsonValue* v = object.find(key);
    return v && v->kind == JsonKind::Bool ? v->boolean : fallback;
}

const JsonValue* arrayMember(const JsonValue& object, const std::string& key) {
    const JsonValue* v = object.find(key);
    return v && v->kind == JsonKind::Array ? v : nullptr;
}

const JsonValue* objectMember(const JsonValue& object, const std::string& key) {
    const JsonValue* v = object.find(key);
    return v && v->kind == JsonKind::Object ? v : nullptr;
}

}  // namespace zel
