/*
 * Pins down the JSON writer and reader of zel. Numbers are written plain when whole and otherwise
 * with up to 17 significant digits; NaN becomes null and infinities become ±1e999. Strings get
 * minimal escaping, and containers are compact and keep insertion order. Duplicate keys are kept.
 * Errors use fixed texts and return null. Numbers are read leniently, escapes and surrogates have
 * set results, and nesting is bounded by kJsonMaxDepth. Value copies are deep, the helpers check
 * kinds, and writer output reads back to the same text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json.h"

using zel::JsonKind;
using zel::JsonValue;
using zel::parseJson;
using zel::writeJson;

TEST(JsonWriter, NumbersFollowTheIntegerAndPrecisionRules) {
    struct Case { double value; const char* text; };
    // Infinities are written as ±1e999, which overflows back to infinity when read (as "1e400"
    // does in LenientNumbers), so they survive a round trip. 1e15 still has no exponent, while
    // 1e300 gets one.
    const Case cases[] = {
        {3, "3"}, {-42, "-42"}, {0, "0"}, {0.5, "0.5"}, {1e15, "1000000000000000"},
        {999999999999999.0, "999999999999999"}, {0.1, "0.10000000000000001"}, {-2.5, "-2.5"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {HUGE_VAL, "1e999"}, {-HUGE_VAL, "-1e999"}, {1e300, "1.0000000000000001e+300"},
    };
    for (const Case& c : cases) EXPECT_EQ(writeJson(JsonValue(c.value)), c.text) << c.text;
}

TEST(JsonWriter, EscapesOnlyWhatItMust) {
    EXPECT_EQ(writeJson(JsonValue(std::string("a\x01" "b"))), "\"a\\u0001b\"");
    // '/', DEL and bytes above 0x7F pass through unescaped.
    EXPECT_EQ(writeJson(JsonValue("\xC3\xA9/\x7F")), "\"\xC3\xA9/\x7F\"");
    EXPECT_EQ(writeJson(JsonValue("\b\t\n\f\r\"\\")), "\"\\b\\t\\n\\f\\r\\\"\\\\\"");
    EXPECT_EQ(writeJson(JsonValue(std::string("\x1f", 1))), "\"\\u001f\"");
}

TEST(JsonWriter, CompactContainersInInsertionOrder) {
    JsonValue o = JsonValue::object();
    zel::setMember(o, "b", JsonValue(1));
    zel::setMember(o, "a", JsonValue(true));
    JsonValue arr = JsonValue::array();
    zel::pushItem(arr, JsonValue());
    zel::pushItem(arr, JsonValue("x"));
    zel::setMember(o, "list", arr);
    zel::setMember(o, "empty", JsonValue::object());
    EXPECT_EQ(writeJson(o), "{\"b\":1,\"a\":true,\"list\":[null,\"x\"],\"empty\":{}}");
    // setMember on an existing key replaces the value and keeps the key's position.
    zel::setMember(o, "b", JsonValue(2));  // replaces in place
    EXPECT_EQ(writeJson(o), "{\"b\":2,\"a\":true,\"list\":[null,\"x\"],\"empty\":{}}");
}

TEST(JsonReader, DuplicateKeysAndTrailingText) {
    std::string err = "stale";
    // Text after the value is ignored without error. The error string is cleared from "stale" on
    // success, and both copies of "a" are kept.
    JsonValue v = parseJson("  { \"a\" : 1 , \"a\":2 }garbage", &err);
    EXPECT_EQ(err, "");
    ASSERT_TRUE(v.isObject());
    ASSERT_EQ(v.members.size(), 2u);
    // Lookup returns the first of the duplicate keys.
    EXPECT_EQ(zel::numberMember(v, "a", -1), 1);
    zel::setMember(v, "a", JsonValue(7));
    // setMember changed only the first "a"; the second stays 2.
    EXPECT_EQ(writeJson(v), "{\"a\":7,\"a\":2}");
}

TEST(JsonReader, ErrorTexts) {
    struct Case { const char* text; const char* error; };
    // "[1,2,]" reports "bad number" because whatever follows a comma is parsed as a value. "[" and
    // empty input both report "unexpected end".
    const Case cases[] = {
        {"[1,2,]", "bad number"},
        {"{\"a\" 1}", "expected :"},
        {"{\"a\"", "expected :"},
        {"[1", "unterminated array"},
        {"", "unexpected end"},
        {"   ", "unexpected end"},
        {"tru", "bad literal"},
        {"fals", "bad literal"},
        {"nul", "bad null"},
        {"{a:1}", "expected quote"},
        {"\"abc", "unterminated string"},
        {"\"abc\\", "unterminated string"},
        {"\"\\u12", "bad \\u"},
        {"[1 2]", "expected , or ]"},
        {"{\"a\":1", "unterminated object"},
        {"{\"a\":1 \"b\":2}", "expected , or }"},
        {"[", "unexpected end"},
        {"x", "bad number"},
    };
    for (const Case& c : cases) {
        std::string err;
        JsonValue v = parseJson(c.text, &err);
        EXPECT_EQ(err, c.error) << "input: " << c.text;
        EXPECT_TRUE(v.isNull()) << "input: " << c.text;
    }
}

TEST(JsonReader, LenientNumbers) {
    struct Case { const char* text; double value; };
    // These all read without error: "+5" is accepted, "1.2.3" stops at the second dot, a lone "-"
    // reads as 0, "12abc" stops at the letters, and "1e400" overflows to infinity.
    const Case cases[] = {{"+5", 5}, {"1.2.3", 1.2}, {"-", 0}, {"-0.25e1", -2.5}, {"1e400", HUGE_VAL}, {"12abc", 12}};
    for (const Case& c : cases) {
        std::string err;
        JsonValue v = parseJson(c.text, &err);
        EXPECT_EQ(err, "") << c.text;
        ASSERT_TRUE(v.isNumber()) << c.text;
        EXPECT_EQ(v.number, c.value) << c.text;
    }
}

TEST(JsonReader, StringEscapesAndSurrogates) {
    // A surrogate pair is combined into a single four-byte UTF-8 sequence.
    EXPECT_EQ(parseJson("\"\\ud83d\\ude00\"").string, "\xF0\x9F\x98\x80");
    EXPECT_EQ(parseJson("\"\\uzzzz\"").string, std::string(1, '\0'));
    EXPECT_EQ(parseJson("\"\\ud83dx\"").string, "\xED\xA0\xBD" "x");  // lone surrogate, 3-byte form
    // "\/" gives '/' and the unknown escape "\q" gives 'q'.
    EXPECT_EQ(parseJson("\"\\u00e9\\/\\q\"").string, "\xC3\xA9/q");
    // A raw tab inside a string is accepted as is.
    EXPECT_EQ(parseJson("\"raw\ttab\"").string, "raw\ttab");
}

TEST(JsonReader, DepthIsBounded) {
    // Nesting exactly kJsonMaxDepth levels deep is still accepted.
    std::string ok(zel::kJsonMaxDepth, '[');
    ok += std::string(zel::kJsonMaxDepth, ']');
    std::string err;
    EXPECT_TRUE(parseJson(ok, &err).isArray());
    EXPECT_EQ(err, "");
    // 200000 unclosed brackets give the depth error and a null value.
    std::string deep(200000, '[');
    JsonValue v = parseJson(deep, &err);
    EXPECT_EQ(err, "too deeply nested");
    EXPECT_TRUE(v.isNull());
    std::string deepObj;
    // Nested objects reach the same limit as arrays do.
    for (int i = 0; i < 100000; ++i) deepObj += "{\"a\":";
    parseJson(deepObj, &err);
    EXPECT_EQ(err, "too deeply nested");
}

TEST(JsonValueSemantics, CopiesAreDeepAndHelpersCheckKinds) {
    JsonValue a = parseJson("{\"n\":1,\"s\":\"t\",\"b\":false,\"arr\":[1],\"o\":{}}");
    // b is a deep copy: changing it leaves a's "n" at 1.
    JsonValue b = a;
    zel::setMember(b, "n", JsonValue(9));
    EXPECT_EQ(zel::numberMember(a, "n", 0), 1);
    EXPECT_EQ(zel::stringMember(a, "s", "fb"), "t");
    // stringMember falls back when the member has another kind, and also when the value is not an
    // object.
    EXPECT_EQ(zel::stringMember(a, "n", "fb"), "fb");
    EXPECT_EQ(zel::stringMember(JsonValue(3), "s", "fb"), "fb");
    EXPECT_EQ(zel::boolMember(a, "b", true), false);
    EXPECT_NE(zel::arrayMember(a, "arr"), nullptr);
    // arrayMember returns null for a member that is an object, and objectMember finds it.
    EXPECT_EQ(zel::arrayMember(a, "o"), nullptr);
    EXPECT_NE(zel::objectMember(a, "o"), nullptr);

    JsonValue arr = JsonValue::array();
    zel::pushItem(arr, JsonValue(1));
    zel::setMember(arr, "k", JsonValue("v"));  // a non-object becomes an empty object first
    EXPECT_EQ(writeJson(arr), "{\"k\":\"v\"}");
}

// Found by fuzzing: infinities used to be written as "inf", which reads back
// as a bad number.
TEST(JsonRoundTrip, InfinityReadsBack) {
    // The leading-dot number "-.5e565" is accepted. Writing, reading and writing again must give
    // the same text.
    for (const char* text : {"-6e565", "[1e400,-.5e565]"}) {
        std::string err;
        std::string written = writeJson(parseJson(text, &err));
        EXPECT_EQ(writeJson(parseJson(written, &err)), written);
        EXPECT_EQ(err, "");
    }
}

TEST(JsonRoundTrip, WriterOutputReadsBack) {
    // Escapes, nested empty objects and the duplicate "k" all come back unchanged.
    const char* text = "{\"k\":[1,2.5,-3,\"a\\\"b\\u0001\",true,false,null,{\"x\":{}}],\"k\":0}";
    std::string err;
    JsonValue v = parseJson(text, &err);
    ASSERT_EQ(err, "");
    EXPECT_EQ(writeJson(v), text);
}
