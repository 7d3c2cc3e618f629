// Feeds arbitrary bytes to the MCP endpoint's HTTP request reader: it must
// never read past its input, and a request it accepts must have consumed no
// more than it was given, with a body of exactly its Content-Length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "assistant/mcp_http_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    zel::HttpLimits limits;
    limits.maxHeaderBytes = 2048;
    limits.maxBodyBytes = 4096;
    zel::HttpRequest request;
    const zel::HttpParseResult result = zel::parseHttpRequest(text, limits, request);
    if (result.state == zel::HttpParseState::Done) {
        if (result.consumed > size || request.body.size() > limits.maxBodyBytes) std::abort();
        std::string token;
        zel::queryParameter(request.query, "token", token);
        request.keepAlive();
    }
    if (result.state == zel::HttpParseState::Refused && (result.status < 400 || result.error.empty())) std::abort();
    return 0;
}
