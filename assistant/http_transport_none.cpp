// Stand-in for builds without WinHTTP: every POST fails without a response.
#include "assistant/http_transport.h"

namespace zel {

PostResult postRequest(const std::string&, const HeaderList&, const std::string&, int) {
    PostResult result;
    result.error = "no HTTP transport in this build";
    return result;
}

void abortPendingRequests() {}

}  // namespace zel
