// One HTTP/1.1 request as the MCP endpoint reads it off a socket: the request
// line, the header fields and a body of Content-Length bytes. The reader is
// incremental (call it again when more bytes arrived) and bounded: a header
// block or a body over its limit is refused before it is read whole.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace zel {

struct HttpLimits {
    std::size_t maxHeaderBytes = 16384;     // request line and header fields
    std::size_t maxBodyBytes = 1048576;
    std::size_t maxHeaderFields = 64;
};

struct HttpRequest {
    std::string method;   // as sent, e.g. "POST"
    std::string target;   // the request target, query included
    std::string path;     // the target up to "?"
    std::string query;    // after "?", without it
    std::string version;  // "HTTP/1.1" or "HTTP/1.0"
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, values trimmed
    std::string body;

    // The first field with this lower-case name, or null.
    const std::string* header(const std::string& lowerName) const;
    // Whether the connection stays open after the response.
    bool keepAlive() const;
};

enum class HttpParseState { NeedMore, Done, Refused };

struct HttpParseResult {
    HttpParseState state = HttpParseState::NeedMore;
    int status = 0;            // Refused: the HTTP status to answer with
    std::string error;         // Refused: why, in plain words
    std::size_t consumed = 0;  // Done: bytes of `data` the request took
};

// Reads one request from the start of `data`.
HttpParseResult parseHttpRequest(const std::string& data, const HttpLimits& limits, HttpRequest& request);

// ASCII letters in lower case (header names and schemes are case-insensitive).
std::string asciiLower(std::string text);

// The percent-decoded value of the first `name` parameter of a query string;
// false when the query has none.
bool queryParameter(const std::string& query, const std::string& name, std::string& value);

}  // namespace zel
