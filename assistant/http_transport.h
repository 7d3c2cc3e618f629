// The HTTPS POST of the chat client. The transport only moves bytes: what is
// sent and how the answer is read is the client's business.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zel {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct PostResult {
    bool ok = false;     // status 200..299 and the whole body read
    int status = 0;      // 0 when no response was received
    std::string body;
    std::string error;   // transport failure text, empty when none
};

// A response body larger than this is refused ("response too large ...")
// instead of being read on.
constexpr std::size_t kMaxResponseBytes = 16u * 1024u * 1024u;

// POSTs `bodyText` to `url` (UTF-8) with the headers in list order. A
// `timeoutMs` below 1 means 120000. Redirects are never followed. A plain
// http:// URL is sent only to a loopback or private-network host.
// Worker thread only: blocks for the length of the exchange.
PostResult postRequest(const std::string& url, const HeaderList& headers, const std::string& bodyText,
                       int timeoutMs);

// Closes every request in flight (a run was cancelled, the module unloads):
// its postRequest returns at once with a failure. Any thread.
void abortPendingRequests();

// The POST function the chat client uses; postRequest unless a test hands another.
using PostFunction =
    std::function<PostResult(const std::string& url, const HeaderList& headers, const std::string& body, int timeoutMs)>;

}  // namespace zel
