#include <gtest/gtest.h>

#include "assistant/endpoint_policy.h"

using namespace zel;

TEST(EndpointPolicy, PlainHttpOnlyToLocalHosts) {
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
    EXPECT_EQ(urlHost("https://User@API.Example.com:443/v1?x"), "api.example.com");
    EXPECT_EQ(urlHost("http://[::1]:80/"), "::1");
    EXPECT_EQ(urlHost("no scheme"), "");
}
