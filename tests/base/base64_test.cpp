/*
 * Checks base64 against fixed vectors that cover inputs with two, one and no padding characters,
 * and round-trips all 256 byte values. It also checks that the decoder skips characters outside
 * the alphabet, stops at the first padding, and yields nothing for input with no valid characters.
 */
#include <gtest/gtest.h>

#include "base/base64.h"

TEST(Base64, KnownVectorsRoundTrip) {
    struct Case { const char* plain; const char* encoded; };
    const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const Case& c : cases) {
        std::string p = c.plain;
        EXPECT_EQ(zel::base64Encode(p.data(), p.size()), c.encoded);
        auto back = zel::base64Decode(c.encoded);
        EXPECT_EQ(std::string(back.begin(), back.end()), p);
    }
    std::vector<unsigned char> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(zel::base64Decode(zel::base64Encode(all)), all);
}

TEST(Base64, DecoderSkipsForeignCharactersAndStopsAtPadding) {
    auto v = zel::base64Decode("Zm9v\r\nYm Fy");
    EXPECT_EQ(std::string(v.begin(), v.end()), "foobar");
    // Everything after the first "==" is ignored, so the trailing "Zm9v" adds nothing.
    v = zel::base64Decode("Zg==Zm9v");
    EXPECT_EQ(std::string(v.begin(), v.end()), "f");
    EXPECT_TRUE(zel::base64Decode("!!!").empty());
}
