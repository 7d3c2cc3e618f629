/*
 * Tests the endpoint policy the chat client applies before sending anything. https may go to any
 * host, but plain http is accepted only for loopback, localhost, the private IPv4 ranges and
 * .local names, judged on the host that urlHost extracts. A second test checks that a base URL
 * suits the chosen dialect, and that requestChat refuses a misfit without ever calling its post
 * function.
 */
#include <gtest/gtest.h>

#include "assistant/chat_client.h"
#include "assistant/endpoint_policy.h"

using namespace zel;

TEST(EndpointPolicy, PlainHttpOnlyToLocalHosts) {
    // The edges of each range are tested. 172.16 to 172.31 pass but 172.15 and 172.32 do not, and
    // 192.169 is outside 192.168. A private-looking address in the user part, in the path or in
    // front of another domain does not count. A leading zero, an octet above 255, a bare or empty
    // .local name and any IPv6 address other than ::1 are refused.
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://api.deepseek.com", true},
        {"https://8.8.8.8/v1", true},
        {"http://127.0.0.1:8080/v1", true},
        {"http://127.9.1.2", true},
        {"http://localhost:11434/v1", true},
        {"http://LOCALHOST/v1", true},
        {"http://[::1]:8000/v1", true},
        {"http://10.1.2.3/v1", true},
        {"http://172.16.0.1/v1", true},
        {"http://172.31.255.255/v1", true},
        {"http://192.168.0.10:1234", true},
        {"http://studio-pc.local:1234/v1", true},
        {"http://172.32.0.1/v1", false},
        {"http://172.15.0.1/v1", false},
        {"http://192.169.0.1/v1", false},
        {"http://8.8.8.8/v1", false},
        {"http://api.openai.com/v1", false},
        {"http://127.0.0.1.evil.example/v1", false},
        {"http://10.0.0.1@evil.example/v1", false},
        {"http://evil.example/10.0.0.1", false},
        {"http://010.0.0.1/", false},
        {"http://127.0.0.256/", false},
        {"http://local/", false},
        {"http://.local/", false},
        {"http://", false},
        {"http://[::2]/", false},
    };
    for (const Case& k : cases) EXPECT_EQ(endpointRefusal(k.url).empty(), k.allowed) << k.url;
    // urlHost drops the user part, port, path and query and lowercases the name. It strips the
    // brackets from an IPv6 host, and text without a scheme gives an empty host.
    EXPECT_EQ(urlHost("https://User@API.Example.com:443/v1?x"), "api.example.com");
    EXPECT_EQ(urlHost("http://[::1]:80/"), "::1");
    EXPECT_EQ(urlHost("no scheme"), "");
}

// Each base URL against each dialect: the built-in services take their own
// protocol only, and an address that already holds the endpoint path is
// refused before anything is sent.
TEST(EndpointPolicy, BaseUrlMustFitTheProtocol) {
    const struct {
        const char* baseUrl;
        bool messagesFits;
        bool completionsFits;
    } cases[] = {
        {"https://api.anthropic.com/v1", true, false},
        {"https://api.anthropic.com/v1/", true, false},
        {"https://api.deepseek.com", false, true},
        {"https://api.openai.com/v1", false, true},
        {"https://api.deepseek.com/anthropic", true, true},  // a service's own compatible path
        {"http://127.0.0.1:8080/v1", true, true},
        {"https://h/v1/chat/completions", false, false},
        {"https://h/v1/messages/", false, false},
    };
    for (const auto& k : cases) {
        // A true first argument selects the Messages dialect. A base URL that already ends in
        // either endpoint path fits neither dialect.
        EXPECT_EQ(endpointPathProblem(true, k.baseUrl).empty(), k.messagesFits) << k.baseUrl << " (Messages)";
        EXPECT_EQ(endpointPathProblem(false, k.baseUrl).empty(), k.completionsFits) << k.baseUrl << " (completions)";
    }
    // Nothing is sent for a misfit.
    ChatConfig c;
    // Only the protocol is switched, so the base URL the config starts with does not fit Messages,
    // and the request must stop before posting.
    c.protocol = kAnthropicProtocol;
    c.apiKey = "k";
    int posts = 0;
    const PostFunction post = [&](const std::string&, const HeaderList&, const std::string&, int) {
        ++posts;
        return PostResult{};
    };
    const ChatReply reply = requestChat(c, JsonValue::array(), JsonValue::array(), post);
    EXPECT_EQ(posts, 0);
    EXPECT_NE(reply.error.find("not the Anthropic Messages protocol"), std::string::npos) << reply.error;
    EXPECT_EQ(std::string(defaultBaseUrl(kAnthropicProtocol)), kAnthropicBaseUrl);
    EXPECT_EQ(std::string(defaultBaseUrl(kOpenAiProtocol)), kDeepSeekBaseUrl);
}
