/*
 * Admission checks for the MCP endpoint: random hex secrets from the system source, a token
 * comparison with no early exit, Host and Origin headers reduced by hostPart to a lower-case host
 * that is matched against the loopback names, bearer token extraction, and a mutex-guarded token
 * bucket that limits the request rate.
 */
#include "assistant/mcp_access.h"

#include "assistant/mcp_http_request.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace zel {
namespace {

// The host of "host[:port]" or "[v6]:port", lower case; empty when malformed.
std::string hostPart(const std::string& authority) {
    if (authority.empty()) return {};
    // After a bracketed IPv6 host there may be nothing, or a colon and one or more digits:
    // "[::1]:8080" gives "[::1]", while "[::1]:" and "[::1]x" give empty.
    if (authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) return {};
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty() && (rest[0] != ':' || rest.size() == 1)) return {};
        for (std::size_t i = 1; i < rest.size(); ++i)
            if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return {};
        return asciiLower(authority.substr(0, close + 1));
    }
    // Otherwise the first colon starts an all-digit port: "LocalHost:80" gives "localhost", and
    // "localhost:" gives empty.
    const std::size_t colon = authority.find(':');
    if (colon != std::string::npos) {
        const std::string port = authority.substr(colon + 1);
        if (port.empty()) return {};
        for (char c : port)
            if (!std::isdigit(static_cast<unsigned char>(c))) return {};
    }
    return asciiLower(authority.substr(0, colon));
}

}  // namespace

std::string randomHex(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    if (!randomBytes(bytes.data(), bytes.size())) return {};
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes) {
        // The high nibble comes first, so the byte 0xA7 gives "a7"; the raw bytes are zeroed
        // afterwards.
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    std::fill(bytes.begin(), bytes.end(), 0);
    return hex;
}

std::string makeAccessToken() { return randomHex(32); }

bool tokensEqual(const std::string& given, const std::string& expected) {
    if (expected.empty()) return false;
    // A length mismatch starts diff at 1. The loop always runs over the full length of expected,
    // padding a shorter given with zeros, and only ORs into diff, so no byte causes an early exit.
    unsigned diff = given.size() == expected.size() ? 0u : 1u;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        diff |= static_cast<unsigned>(g ^ static_cast<unsigned char>(expected[i]));
    }
    return diff == 0;
}

bool isLoopbackHost(const std::string& host) {
    const std::string h = hostPart(host);
    return h == "127.0.0.1" || h == "localhost" || h == "[::1]";
}

bool isLoopbackOrigin(const std::string& origin) {
    const std::string o = asciiLower(origin);
    std::string rest;
    if (o.rfind("http://", 0) == 0) rest = origin.substr(7);
    else if (o.rfind("https://", 0) == 0) rest = origin.substr(8);
    else return false;
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    // One trailing slash is allowed; a path or a user part before '@' refuses the origin.
    if (rest.find('/') != std::string::npos || rest.find('@') != std::string::npos) return false;
    return isLoopbackHost(rest);
}

std::string bearerToken(const std::string& authorization) {
    if (authorization.size() < 7 || asciiLower(authorization.substr(0, 7)) != "bearer ") return {};
    // Spaces after the scheme word are skipped: "bearer   abc" gives "abc".
    std::size_t b = 7;
    while (b < authorization.size() && authorization[b] == ' ') ++b;
    return authorization.substr(b);
}

bool RequestRate::admit(std::chrono::steady_clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Refills at perSecond_ for the time elapsed, capped at burst_; a backward clock adds nothing.
    // E.g. perSecond 10, tokens 0.2, 0.05 s later gives 0.7: refused, and last_ still moves to
    // now.
    if (started_) {
        const double seconds = std::chrono::duration<double>(now - last_).count();
        tokens_ = std::min(burst_, tokens_ + std::max(0.0, seconds) * perSecond_);
    }
    started_ = true;
    last_ = now;
    if (tokens_ < 1.0) return false;
    tokens_ -= 1.0;
    return true;
}

}  // namespace zel
