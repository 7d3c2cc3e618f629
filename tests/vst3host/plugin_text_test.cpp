// Texts from hosted plug-ins to UTF-8: surrogate pairs joined, lone
// surrogates and malformed 8-bit texts never giving invalid UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vst3host/plugin_text.h"

// Each case gets a zero appended, so conversion stops at that zero or after maxUnits units,
// whichever comes first. In the cut-pair case maxUnits is 1, so only the high surrogate is in
// range: it must become one replacement sequence and never join the low half that lies past the
// field's end. A null pointer must give an empty string.
TEST(PluginText, Utf16BecomesValidUtf8) {
    struct Case {
        const char* what;
        std::vector<vst3::char16> units;
        int maxUnits;
        std::string expected;
    };
    const Case cases[] = {
        {"ascii", {u'A', u'b'}, 8, "Ab"},
        {"two and three bytes", {0x00E9, 0x6DF7}, 8, "\xC3\xA9\xE6\xB7\xB7"},
        {"surrogate pair", {0xD83C, 0xDF9B, u'x'}, 8, "\xF0\x9F\x8E\x9B" "x"},
        {"lone high", {0xD83C, u'x'}, 8, "\xEF\xBF\xBD" "x"},
        {"lone low", {0xDF9B}, 8, "\xEF\xBF\xBD"},
        {"reversed pair", {0xDF9B, 0xD83C}, 8, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"pair cut by the field's end", {0xD83C, 0xDF9B}, 1, "\xEF\xBF\xBD"},
        {"stops at zero", {u'a', 0, u'b'}, 8, "a"},
    };
    for (const Case& c : cases) {
        std::vector<vst3::char16> text = c.units;
        text.push_back(0);
        EXPECT_EQ(vst3host::utf16ToUtf8(text.data(), c.maxUnits), c.expected) << c.what;
    }
    EXPECT_EQ(vst3host::utf16ToUtf8(nullptr, 8), "");
}

// Valid UTF-8 must pass through byte for byte. Any other text, whether truncated, overlong, an
// encoded surrogate or above the Unicode maximum, is expected to come back with each byte at or
// above 0x80 turned into its own two-byte sequence, so the result is valid UTF-8 whatever arrives.
TEST(PluginText, EightBitTextsBecomeValidUtf8) {
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"utf-8 kept", "ZEL \xE6\xB7\xB7 \xF0\x9F\x8E\x9B", "ZEL \xE6\xB7\xB7 \xF0\x9F\x8E\x9B"},
        {"latin-1 byte", "Caf\xE9", "Caf\xC3\xA9"},
        {"cut sequence", "\xE6\xB7", "\xC3\xA6\xC2\xB7"},
        {"overlong", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
        {"encoded surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(vst3host::validUtf8(c.text), c.expected) << c.what;
}
