// Where the API key may be sent: over HTTPS anywhere, over plain HTTP only to
// the user's own machine or local network.
#pragma once

#include <string>

namespace zel {

// The text shown when a plain http:// address points outside the local network.
constexpr const char* kInsecureEndpointError =
    "refusing to send the API key over plain http:// to a public host - use https:// "
    "(http:// is accepted only for localhost and private-network addresses)";

// True for a loopback or private-network host: "localhost", 127.0.0.0/8, ::1,
// 10/8, 172.16/12, 192.168/16, or a name ending in ".local". The host is the
// bare name or address (IPv6 with or without brackets), compared case-blind.
bool isPrivateNetworkHost(const std::string& host);

// The host part of a URL ("scheme://[user@]host[:port]/..."), lower-cased,
// IPv6 brackets removed; empty when there is none.
std::string urlHost(const std::string& url);

// Empty when the API key may travel to `url`; otherwise kInsecureEndpointError.
// Only plain "http://" URLs are judged here; anything else is left to the transport.
std::string endpointRefusal(const std::string& url);

// Empty when `baseUrl` can take requests of the dialect; otherwise the reason
// it cannot: it already ends in an endpoint path (the client appends
// "/chat/completions" or "/messages" itself), or it is a built-in service's
// address that does not speak the dialect.
std::string endpointPathProblem(bool messagesDialect, const std::string& baseUrl);

}  // namespace zel
