// The endpoint's HTTP request reader: complete, partial and refused requests,
// and the query parameter the token may come in.
#include <gtest/gtest.h>

#include "assistant/mcp_http_request.h"

namespace zel {
namespace {

TEST(HttpRequestReader, ReadsRequestLineHeadersAndBodyAndStopsAtItsEnd) {
    const std::string one = "POST /mcp?token=a%2Bb HTTP/1.1\r\nHost: 127.0.0.1:47800\r\nContent-Type:  application/json \r\n"
                            "Content-Length: 7\r\n\r\n{\"a\":1}";
    HttpRequest r;
    // The start of a second request follows the first, so consumed must equal the first request's
    // length alone. The Content-Length of 7 covers exactly {"a":1}, and reading stops there rather
    // than at the end of the buffer.
    const HttpParseResult result = parseHttpRequest(one + "GET / HTTP/1.1\r\n", HttpLimits{}, r);
    ASSERT_EQ(result.state, HttpParseState::Done);
    EXPECT_EQ(result.consumed, one.size());
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/mcp");
    EXPECT_EQ(r.query, "token=a%2Bb");
    // The lookup uses the lower-case name for a header sent as Content-Type, so header() must find
    // names regardless of their case. It returns null when the header is absent.
    ASSERT_NE(r.header("content-type"), nullptr);
    EXPECT_EQ(*r.header("content-type"), "application/json");
    EXPECT_EQ(r.body, "{\"a\":1}");
    // An HTTP/1.1 request with no Connection header counts as keep-alive.
    EXPECT_TRUE(r.keepAlive());
    std::string token;
    ASSERT_TRUE(queryParameter(r.query, "token", token));
    EXPECT_EQ(token, "a+b");
    // The name tokenx must not match token by prefix, and no other parameter is named token, so
    // the call reports false.
    EXPECT_FALSE(queryParameter("tokenx=1&x=2", "token", token));
}

TEST(HttpRequestReader, WaitsForMoreUntilHeaderAndBodyAreWhole) {
    const std::string whole = "POST /mcp HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd";
    HttpRequest r;
    // Every proper prefix must yield NeedMore, including the empty one and cuts inside the request
    // line, the headers or the four body bytes. Only the whole request yields Done.
    for (std::size_t cut = 0; cut < whole.size(); ++cut)
        EXPECT_EQ(parseHttpRequest(whole.substr(0, cut), HttpLimits{}, r).state, HttpParseState::NeedMore) << cut;
    EXPECT_EQ(parseHttpRequest(whole, HttpLimits{}, r).state, HttpParseState::Done);
}

TEST(HttpRequestReader, RefusesWhatItWillNotRead) {
    HttpLimits limits;
    // Small limits let short inputs reach them. A 300-byte target exceeds 256 header bytes, with
    // or without the blank line that ends the header. A declared length of 101 exceeds the
    // 100-byte body bound before any body arrives.
    limits.maxHeaderBytes = 256;
    limits.maxBodyBytes = 100;
    struct Case {
        const char* what;
        std::string data;
        int status;
    };
    const Case cases[] = {
        {"body over the limit", "POST /mcp HTTP/1.1\r\nContent-Length: 101\r\n\r\n", 413},
        {"header over the limit, unfinished", "GET /" + std::string(300, 'a'), 431},
        {"header over the limit", "GET /" + std::string(300, 'a') + " HTTP/1.1\r\n\r\n", 431},
        {"chunked body", "POST /mcp HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
        {"bad length", "POST /mcp HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 400},
        {"two lengths", "POST /mcp HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
        {"no version", "GET /mcp\r\n\r\n", 400},
        {"other version", "GET /mcp HTTP/2.0\r\n\r\n", 505},
        {"field without colon", "GET /mcp HTTP/1.1\r\nHost\r\n\r\n", 400},
        {"folded field", "GET /mcp HTTP/1.1\r\nA: b\r\n c\r\n\r\n", 400},
        {"space in target", "GET /m cp HTTP/1.1\r\n\r\n", 400},
    };
    for (const Case& c : cases) {
        HttpRequest r;
        const HttpParseResult result = parseHttpRequest(c.data, limits, r);
        EXPECT_EQ(result.state, HttpParseState::Refused) << c.what;
        EXPECT_EQ(result.status, c.status) << c.what;
        // Each refusal also carries a non-empty message alongside its status.
        EXPECT_FALSE(result.error.empty()) << c.what;
    }
}

}  // namespace
}  // namespace zel
