// The tool catalogue (every entry's texts and schema) and the dispatcher's
// routing and argument reading.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "assistant/chat_client.h"
#include "assistant/graph_tools.h"
#include "assistant/tool_args.h"
#include "assistant/tool_catalogue.h"
#include "tests/assistant_tools/tool_harness.h"

namespace {

// Reads a whole file under ZEL_SOURCE_DIR, or under the working directory when that variable is
// unset. Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty
// string, because the stream then delivers no characters.
std::string sourceFile(const std::string& relative) {
    const char* root = std::getenv("ZEL_SOURCE_DIR");
    std::ifstream in(std::string(root != nullptr ? root : ".") + "/" + relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The catalogue as the models must see it, written out once by hand in
// tests/assistant_tools/catalogue.json; empty when the file cannot be read.
std::string referenceCatalogue() {
    std::string error;
    // The hand-written file is parsed and written back through writeJson, so the comparison uses
    // the library's own compact formatting rather than the file's spacing and line breaks.
    const zel::JsonValue reference = zel::parseJson(sourceFile("tests/assistant_tools/catalogue.json"), &error);
    // A parse error and a top-level value other than an array both give the empty string that the
    // tests check for.
    return error.empty() && reference.isArray() ? zel::writeJson(reference) : std::string();
}

}  // namespace

TEST(Catalogue, MatchesTheReferenceTextExactly) {
    const std::string reference = referenceCatalogue();
    // Stops the test when the reference cannot be read, so a missing file fails loudly instead of
    // comparing the catalogue with an empty text.
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(zel::writeJson(zel::toolCatalogue()), reference);
}

TEST(Catalogue, EntriesAndSchemaShape) {
    const zel::JsonValue catalogue = zel::toolCatalogue();
    // There are 22 entries; the same count is checked per dialect in InBothDialectsToolFormats.
    ASSERT_EQ(catalogue.items.size(), 22u);
    for (const zel::JsonValue& entry : catalogue.items) {
        // members is an ordered list of pairs, so these index checks pin both the number of keys
        // and their order: "type" first, then the function object.
        ASSERT_EQ(entry.members.size(), 2u);
        EXPECT_EQ(entry.members[0].first, "type");
        EXPECT_EQ(entry.members[0].second.string, "function");
        const zel::JsonValue& f = entry.members[1].second;
        ASSERT_EQ(f.members.size(), 3u);
        EXPECT_EQ(f.members[0].first, "name");
        EXPECT_EQ(f.members[1].first, "description");
        // The parameters object must hold, in this order, the "object" type, a properties object
        // and a required array.
        const zel::JsonValue& p = f.members[2].second;
        ASSERT_EQ(p.members.size(), 3u);
        EXPECT_EQ(p.members[0].second.string, "object");
        EXPECT_TRUE(p.members[1].second.isObject());
        EXPECT_EQ(p.members[2].first, "required");
        EXPECT_TRUE(p.members[2].second.isArray());  // present even when empty
        // Each name listed as required must be a key of properties; the name is streamed so a
        // failure shows which one is missing.
        for (const zel::JsonValue& r : p.members[2].second.items)
            EXPECT_NE(p.members[1].second.find(r.string), nullptr) << r.string;
        // Every catalogued name must also be recognised by isCatalogueTool.
        EXPECT_TRUE(zel::isCatalogueTool(f.members[0].second.string.c_str()));
    }
    // The dispatcher still routes these two names: Dispatch.LayerToolsWithoutAudio gets the audio
    // error for them, not "unknown tool". They are simply not offered in the catalogue.
    EXPECT_FALSE(zel::isCatalogueTool("get_stereo"));
    EXPECT_FALSE(zel::isCatalogueTool("get_issues"));
    // Every call builds it afresh: what a caller does to its copy never
    // reaches the next one, which is still the reference catalogue.
    zel::JsonValue changed = zel::toolCatalogue();
    // Changes the first entry's description and drops the last entry. The next call must still
    // match the reference, which shows the caller's copy shares nothing with later results.
    changed.items.front().members[1].second.members[1].second.string = "changed";
    changed.items.pop_back();
    EXPECT_EQ(zel::writeJson(zel::toolCatalogue()), referenceCatalogue());
}

TEST(Catalogue, QuotedTexts) {
    const std::string text = zel::writeJson(zel::toolCatalogue());
    // writeJson escapes inner quotes as \", so these checks pin the exact escaped description
    // texts and a schema that asks for at least two strings under "options".
    EXPECT_NE(text.find(R"(detail \"full\" adds the band/partial arrays)"), std::string::npos);
    EXPECT_NE(text.find(R"(text \"L30\" / \"R20\" / \"Centre\"). name sets the strip label.)"), std::string::npos);
    EXPECT_NE(text.find(R"("options":{"type":"array","items":{"type":"string"},"minItems":2})"), std::string::npos);
}

TEST(Catalogue, InBothDialectsToolFormats) {
    const zel::JsonValue catalogue = zel::toolCatalogue();
    zel::ChatConfig config;
    // The completions dialect passes the catalogue through unchanged under "tools" and sets
    // tool_choice to "auto".
    const zel::JsonValue completions = zel::buildCompletionsBody(config, zel::JsonValue::array(), catalogue);
    ASSERT_NE(completions.find("tools"), nullptr);
    EXPECT_EQ(zel::writeJson(*completions.find("tools")), zel::writeJson(catalogue));
    EXPECT_EQ(zel::stringMember(completions, "tool_choice", ""), "auto");

    // The messages dialect flattens each entry into name, description and input_schema, the last
    // taken from the entry's parameters, and keeps the entries in catalogue order.
    const zel::JsonValue messages = zel::buildMessagesBody(config, zel::JsonValue::array(), catalogue);
    const zel::JsonValue* tools = messages.find("tools");
    ASSERT_NE(tools, nullptr);
    ASSERT_EQ(tools->items.size(), 22u);
    for (std::size_t i = 0; i < 22; ++i) {
        const zel::JsonValue& function = *catalogue.items[i].find("function");
        const zel::JsonValue& def = tools->items[i];
        ASSERT_EQ(def.members.size(), 3u);
        // The two sides use different fallbacks ("" and "x"), so a member missing from both cannot
        // pass as equal.
        EXPECT_EQ(zel::stringMember(def, "name", ""), zel::stringMember(function, "name", "x"));
        EXPECT_EQ(zel::stringMember(def, "description", ""), zel::stringMember(function, "description", "x"));
        EXPECT_EQ(zel::writeJson(*def.find("input_schema")), zel::writeJson(*function.find("parameters")));
    }
}

TEST(Dispatch, NamesAreExactAndUnknownOnesAnswered) {
    // Tool names are matched case-sensitively, and an unknown name is echoed back in the error.
    EXPECT_EQ(tooltest::callText(nullptr, "GET_RACK"), R"({"error":"unknown tool: GET_RACK"})");
    EXPECT_EQ(tooltest::callText(nullptr, "Get_rack"), R"({"error":"unknown tool: Get_rack"})");
    // The exact name gets past routing and fails only because no instance context was passed.
    EXPECT_EQ(tooltest::callText(nullptr, "get_rack"), R"({"error":"no plug-in instance is active"})");
}

TEST(Dispatch, LayerToolsWithoutAudio) {
    // The audio error comes back even though "not json" is invalid arguments, so the audio check
    // runs before any argument error is reported.
    for (const char* name : {"get_pitch", "get_stereo", "get_issues", "get_loudness", "get_spectrum", "get_dynamics"})
        EXPECT_EQ(tooltest::callText(nullptr, name, "not json"),
                  R"({"error":"no audio captured yet: the host has not played through this plugin"})")
            << name;
    // Tools that need no audio still work.
    EXPECT_EQ(tooltest::errorOf(tooltest::call(nullptr, "list_plugins")), "");
}

// The three cases are no options at all, a single option, and a list with only one string among
// three items; each gets the same error.
TEST(Dispatch, UserChoiceNeedsTwoOptions) {
    zel::ToolContext context;
    for (const char* args : {"{}", R"({"question":"Which?","options":["only"]})", R"({"options":[1,2,"one"]})"})
        EXPECT_EQ(zel::dispatchTool({"", "ask_user_choice", args}, context, nullptr),
                  R"({"error":"ask_user_choice needs two or more options"})")
            << args;
}

// Every text that is not a JSON object gets an error beginning "the arguments"; this covers an
// array, a number, a string, a cut-off object and null. rfind at position 0 is a prefix test.
TEST(Dispatch, ArgumentsThatAreNotAnObjectChangeNothing) {
    for (const char* args : {"not json", "[1,2]", "42", "\"text\"", "{\"from\":", "null"})
        EXPECT_EQ(tooltest::errorOf(tooltest::call(nullptr, "connect_nodes", args)).rfind("the arguments", 0), 0u)
            << args;
    // An empty text stands for the empty object.
    EXPECT_EQ(tooltest::errorOf(tooltest::call(nullptr, "read_mix_guide", "")), "");
    // Whitespace-only text is treated the same as empty text.
    EXPECT_EQ(tooltest::errorOf(tooltest::call(nullptr, "read_mix_guide", "  \n")), "");
}

TEST(Dispatch, ReferenceTarget) {
    zel::ToolContext context;
    EXPECT_EQ(zel::dispatchTool({"", "set_reference_target", R"({"targetLufs":-16})"}, context, nullptr),
              R"({"accepted":true,"note":"target recorded for the current session"})");
    // A valid call stores the target in the context.
    EXPECT_EQ(context.targetLufs, -16.0);
    EXPECT_EQ(zel::dispatchTool({"", "set_reference_target", "{}"}, context, nullptr),
              R"({"error":"missing required argument 'targetLufs'"})");
    EXPECT_EQ(zel::dispatchTool({"", "set_reference_target", R"({"targetLufs":"-9"})"}, context, nullptr),
              R"({"error":"argument 'targetLufs' must be a number"})");
    // Neither the missing argument nor the string "-9" changed the stored target; a numeric string
    // is not converted.
    EXPECT_EQ(context.targetLufs, -16.0);
}

TEST(Dispatch, ErrorResultIsCompactJson) {
    // The message is JSON-escaped and the object is written without spaces.
    EXPECT_EQ(zel::errorResult("a \"b\""), R"({"error":"a \"b\""})");
}

TEST(ToolArgs, StrictReading) {
    zel::JsonValue args;
    std::string error;
    // 1e999 is accepted by the parser; it is rejected only when read, as the "g" check below
    // shows.
    ASSERT_TRUE(zel::parseToolArguments(R"({"a":1e300,"b":-1e300,"c":"x","d":null,"e":2.9,"f":true,"g":1e999})",
                                        args, error));
    zel::ArgReader r(args);
    // integer clamps to the given range: 1e300 gives 10 and -1e300 gives -10.
    EXPECT_EQ(*r.integer("a", true, -10, 10), 10);
    EXPECT_EQ(*r.integer("b", true, -10, 10), -10);
    // Fractions are cut toward zero: 2.9 gives 2, not 3.
    EXPECT_EQ(*r.integer("e", true, -10, 10), 2);
    // null counts as absent, so an optional read returns nothing without recording an error, and
    // ok() stays true.
    EXPECT_FALSE(r.integer("d", false, 0, 1));  // null is absent
    EXPECT_TRUE(r.ok());
    EXPECT_FALSE(r.integer("g", true, 0, 1));
    EXPECT_EQ(r.error(), "argument 'g' must be a finite number");
    // Each further failure uses a fresh reader, so each error text is checked on a reader that has
    // no earlier error recorded.
    zel::ArgReader r2(args);
    EXPECT_FALSE(r2.number("c", true));
    EXPECT_EQ(r2.error(), "argument 'c' must be a number");
    zel::ArgReader r3(args);
    // For a required argument, null reads as missing rather than as the wrong type.
    EXPECT_FALSE(r3.text("d", true));
    EXPECT_EQ(r3.error(), "missing required argument 'd'");
    zel::ArgReader r4(args);
    EXPECT_EQ(*r4.flag("f", true), true);
    EXPECT_FALSE(r4.flag("c", true));
    EXPECT_EQ(r4.error(), "argument 'c' must be true or false");
}

// Kind 1 is the gain node (stored as "builtin":1) and 2 the pan node; 0 means no built-in. Latin
// words match regardless of case but only as whole words: "Gain 2" and "Pan-L" match, while
// "SPAN", "Panorama", "Gainer" and "volumes" do not. Chinese matches inside a longer query, as in
// "我要增益节点".
TEST(BuiltinKeywords, WholeWordsAndChineseAsText) {
    struct Case {
        const char* query;
        int kind;
    } cases[] = {{"gain", 1},       {"Gain 2", 1},     {"VOLUME", 1},      {"trim the level", 1},
                 {"增益", 1},        {"我要增益节点", 1}, {"pan", 2},         {"Pan-L", 2},
                 {"声像", 2},        {"Expander", 0},   {"SPAN", 0},        {"Panorama", 0},
                 {"Gainer", 0},     {"volumes", 0},    {"compressor", 0},  {"", 0}};
    for (const Case& c : cases) EXPECT_EQ(zel::builtinKindForQuery(c.query), c.kind) << c.query;
}
