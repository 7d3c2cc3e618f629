#include "assistant/endpoint_policy.h"

#include <array>

#include "assistant/chat_config.h"

namespace zel {

namespace {

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Four decimal octets, nothing else. A leading zero is refused: some
// resolvers read "010" as octal, so such a text must not pass as private.
bool parseIpv4(const std::string& s, std::array<int, 4>& octets) {
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (pos >= s.size() || s[pos] != '.') return false;
            ++pos;
        }
        const size_t start = pos;
        int value = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 3) value = value * 10 + (s[pos++] - '0');
        const size_t digits = pos - start;
        if (digits == 0 || value > 255 || (digits > 1 && s[start] == '0')) return false;
        octets[i] = value;
    }
    return pos == s.size();
}

}  // namespace

bool isPrivateNetworkHost(const std::string& hostText) {
    std::string host = lower(hostText);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host == "localhost" || host == "::1" || host == "0:0:0:0:0:0:0:1") return true;
    if (endsWith(host, ".local")) return true;
    std::array<int, 4> o{};
    if (!parseIpv4(host, o)) return false;
    return o[0] == 127 || o[0] == 10 || (o[0] == 172 && o[1] >= 16 && o[1] <= 31) || (o[0] == 192 && o[1] == 168);
}

std::string urlHost(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return std::string();
    const size_t start = scheme + 3;
    const size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        return close == std::string::npos ? std::string() : lower(authority.substr(1, close - 1));
    }
    return lower(authority.substr(0, authority.find(':')));
}

std::string endpointRefusal(const std::string& url) {
    if (lower(url.substr(0, 7)) != "http://") return std::string();
    return isPrivateNetworkHost(urlHost(url)) ? std::string() : kInsecureEndpointError;
}

std::string endpointPathProblem(bool messagesDialect, const std::string& baseUrl) {
    std::string url = lower(baseUrl);
    while (!url.empty() && url.back() == '/') url.pop_back();
    for (const char* path : {"/chat/completions", "/messages"})
        if (endsWith(url, path))
            return std::string("the base URL already ends in \"") + path +
                   "\": give the address without it (the endpoint path is added for each request)";
    const std::string anthropic = lower(kAnthropicBaseUrl);
    if (messagesDialect && (url == lower(kDeepSeekBaseUrl) || url == lower(kOpenAiBaseUrl)))
        return "the base URL " + baseUrl +
               " takes the chat-completions protocol, not the Anthropic Messages protocol: choose protocol "
               "openai, or give an Anthropic base URL";
    if (!messagesDialect && url == anthropic)
        return "the base URL " + baseUrl +
               " takes the Anthropic Messages protocol, not chat completions: choose protocol anthropic, or give "
               "another base URL";
    return std::string();
}

}  // namespace zel
