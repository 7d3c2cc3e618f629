/*
 * Turns raw bytes into an HttpRequest one request at a time: parseHttpRequest answers NeedMore
 * until the header block and its Content-Length body have both arrived, Refused with a status as
 * soon as a limit or syntax rule breaks, and Done with the byte count to drop from the buffer.
 * Header names are lowered on the way in, so header() and keepAlive() compare them with plain
 * equality.
 */
#include "assistant/mcp_http_request.h"

#include <cctype>
#include <cstdint>

namespace zel {
namespace {

// Strips only spaces and tabs from both ends; a value of only whitespace becomes "".
std::string trim(const std::string& text) {
    std::size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    return text.substr(b, e - b);
}

// Visible ASCII minus the listed separators, so spaces, control bytes, DEL and bytes of 128 or
// more all fail.
bool isTokenChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 32 || u >= 127) return false;
    return std::string("()<>@,;:\\\"/[]?={}").find(c) == std::string::npos;
}

HttpParseResult refuse(int status, const std::string& error) {
    HttpParseResult r;
    r.state = HttpParseState::Refused;
    r.status = status;
    r.error = error;
    return r;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string asciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

const std::string* HttpRequest::header(const std::string& lowerName) const {
    for (const auto& field : headers)
        if (field.first == lowerName) return &field.second;
    return nullptr;
}

// HTTP/1.0 stays open only with keep-alive, HTTP/1.1 unless close is asked; the lowered value is
// searched as a substring, so "Keep-Alive, Upgrade" counts.
bool HttpRequest::keepAlive() const {
    const std::string* connection = header("connection");
    const std::string value = connection != nullptr ? asciiLower(*connection) : "";
    if (version == "HTTP/1.0") return value.find("keep-alive") != std::string::npos;
    return value.find("close") == std::string::npos;
}

HttpParseResult parseHttpRequest(const std::string& data, const HttpLimits& limits, HttpRequest& request) {
    // Blank lines before a request are allowed (RFC 9112, 2.2).
    std::size_t start = 0;
    while (start + 1 < data.size() && data[start] == '\r' && data[start + 1] == '\n') start += 2;
    const std::size_t end = data.find("\r\n\r\n", start);
    if (end == std::string::npos) {
        // The bytes seen so far are checked even before the terminator arrives, so 20000 header
        // bytes under a 16384 limit are refused without waiting.
        if (data.size() - start > limits.maxHeaderBytes) return refuse(431, "the request header is larger than allowed");
        return {};
    }
    if (end - start > limits.maxHeaderBytes) return refuse(431, "the request header is larger than allowed");

    // Reset so a call that follows a NeedMore fills the request from scratch.
    request = HttpRequest{};
    std::size_t lineEnd = data.find("\r\n", start);
    const std::string line = data.substr(start, lineEnd - start);
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
    // Exactly two spaces are allowed; a third anywhere, as in a target containing a space, is
    // refused.
    if (sp1 == std::string::npos || sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos)
        return refuse(400, "malformed request line");
    request.method = line.substr(0, sp1);
    request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    request.version = line.substr(sp2 + 1);
    if (request.method.empty() || request.target.empty()) return refuse(400, "malformed request line");
    for (char c : request.method)
        if (!isTokenChar(c)) return refuse(400, "malformed request method");
    for (char c : request.target)
        if (static_cast<unsigned char>(c) <= 32 || static_cast<unsigned char>(c) >= 127)
            return refuse(400, "malformed request target");
    if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0")
        return refuse(505, "only HTTP/1.1 and HTTP/1.0 are served");
    // "/mcp?x=1" gives path "/mcp" and query "x=1"; without "?" the whole target is the path.
    const std::size_t question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);

    std::size_t pos = lineEnd + 2;
    // The loop ends at the empty line closing the block; with no fields the request line already
    // ends at `end` and the loop never runs.
    while (pos < end + 2) {
        lineEnd = data.find("\r\n", pos);
        const std::string field = data.substr(pos, lineEnd - pos);
        pos = lineEnd + 2;
        if (field.empty()) break;
        if (field[0] == ' ' || field[0] == '\t') return refuse(400, "folded header lines are not accepted");
        const std::size_t colon = field.find(':');
        if (colon == std::string::npos || colon == 0) return refuse(400, "malformed header field");
        for (std::size_t i = 0; i < colon; ++i)
            if (!isTokenChar(field[i])) return refuse(400, "malformed header field name");
        const std::string value = trim(field.substr(colon + 1));
        for (char c : value)
            if (c == '\0' || c == '\r' || c == '\n') return refuse(400, "malformed header field value");
        // Counted before adding, so with the default of 64 the 65th field is refused.
        if (request.headers.size() >= limits.maxHeaderFields) return refuse(431, "too many header fields");
        request.headers.emplace_back(asciiLower(field.substr(0, colon)), value);
    }

    // Refusing every Transfer-Encoding leaves Content-Length, or zero without it, as the only body
    // length.
    if (request.header("transfer-encoding") != nullptr)
        return refuse(501, "chunked request bodies are not accepted: send Content-Length");
    std::size_t length = 0;
    bool seenLength = false;
    for (const auto& field : request.headers) {
        if (field.first != "content-length") continue;
        // At most 12 digits keeps n below 10^12, so the sum cannot overflow; repeated fields must
        // agree, and the limit is checked before any body byte is awaited.
        if (field.second.empty() || field.second.size() > 12) return refuse(400, "malformed Content-Length");
        std::uint64_t n = 0;
        for (char c : field.second) {
            if (c < '0' || c > '9') return refuse(400, "malformed Content-Length");
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (seenLength && n != length) return refuse(400, "conflicting Content-Length fields");
        if (n > limits.maxBodyBytes) return refuse(413, "the request body is larger than allowed");
        length = static_cast<std::size_t>(n);
        seenLength = true;
    }
    const std::size_t bodyStart = end + 4;
    if (data.size() - bodyStart < length) return {};
    request.body = data.substr(bodyStart, length);
    HttpParseResult done;
    done.state = HttpParseState::Done;
    // Leading blank lines count too: "\r\nGET / HTTP/1.1\r\n\r\n" gives end 16, bodyStart 20 and
    // consumed 20.
    done.consumed = bodyStart + length;
    return done;
}

// Takes the first pair whose name matches exactly; a pair without "=" yields an empty value. "+"
// becomes a space and "%" plus two hex digits a byte, any other "%" stays: "x%2By+z" decodes to
// "x+y z".
bool queryParameter(const std::string& query, const std::string& name, std::string& value) {
    std::size_t pos = 0;
    // "<=" lets the pair after the last "&" be checked; pos then passes the size and the loop
    // ends.
    while (pos <= query.size()) {
        std::size_t amp = query.find('&', pos);
        if (amp == std::string::npos) amp = query.size();
        const std::string pair = query.substr(pos, amp - pos);
        const std::size_t eq = pair.find('=');
        if (pair.substr(0, eq) == name) {
            const std::string raw = eq == std::string::npos ? "" : pair.substr(eq + 1);
            value.clear();
            for (std::size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] == '+') {
                    value += ' ';
                } else if (raw[i] == '%' && i + 2 < raw.size() && hexDigit(raw[i + 1]) >= 0 && hexDigit(raw[i + 2]) >= 0) {
                    value += static_cast<char>(hexDigit(raw[i + 1]) * 16 + hexDigit(raw[i + 2]));
                    i += 2;
                } else {
                    value += raw[i];
                }
            }
            return true;
        }
        pos = amp + 1;
    }
    return false;
}

}  // namespace zel
