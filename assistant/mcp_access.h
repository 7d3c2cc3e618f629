// Who may talk to the MCP endpoint: the per-process bearer token, loopback
// Host and Origin headers (a web page must not reach the endpoint through DNS
// rebinding) and a bound on requests per second.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

namespace zel {

// 256 random bits as 64 lower-case hex digits; empty when the system's
// random source failed (the endpoint then does not start).
std::string makeAccessToken();
// `count` random bytes from the system's cryptographic source; false on failure.
bool randomBytes(unsigned char* out, std::size_t count);
// Lower-case hex of `count` random bytes, empty on failure.
std::string randomHex(std::size_t count);

// Compares in time that depends only on the lengths, never on where the texts differ.
bool tokensEqual(const std::string& given, const std::string& expected);

// A Host header naming 127.0.0.1, localhost or [::1], with or without a port.
bool isLoopbackHost(const std::string& host);
// An Origin header "http(s)://" + a loopback host (with or without a port).
bool isLoopbackOrigin(const std::string& origin);

// The token of an "Authorization: Bearer TOKEN" value; empty when it is not one.
std::string bearerToken(const std::string& authorization);

// A token bucket: `perSecond` requests on average, bursts up to `burst`.
class RequestRate {
public:
    RequestRate(double perSecond, double burst) : perSecond_(perSecond), burst_(burst), tokens_(burst) {}
    bool admit(std::chrono::steady_clock::time_point now);
    bool admit() { return admit(std::chrono::steady_clock::now()); }

private:
    std::mutex mutex_;
    double perSecond_;
    double burst_;
    double tokens_;
    std::chrono::steady_clock::time_point last_{};
    bool started_ = false;
};

}  // namespace zel
