// The mixing handbook: its topics, their layout, the lookup and the tool.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "assistant/mix_handbook.h"
#include "assistant/tool_catalogue.h"
#include "tests/assistant_tools/tool_harness.h"

namespace {

// Counts every byte except UTF-8 continuation bytes (bit pattern 10xxxxxx), so each encoded
// character counts once. For example, a three-byte character adds 1, not 3. The count is
// meaningful only for well-formed UTF-8.
std::size_t codePoints(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// Starts at 1, so text with no newline is one line and a trailing newline adds an empty last line.
std::size_t lines(const std::string& text) {
    std::size_t n = 1;
    for (char c : text) n += c == '\n';
    return n;
}

// Dereferences without a null check, so it is only for indices 0 to 11; index 12 yields null.
const zel::HandbookTopic& topic(std::size_t i) { return *zel::handbookTopic(i); }

}  // namespace

TEST(Handbook, TopicTableAndLayout) {
    const char* ids[] = {"workflow", "vocal",      "instrumental", "drums",   "bass",    "guitar",
                         "keys",     "space",      "bus_master",   "problems", "targets", "checklist"};
    // Expected sizes per topic, in table order, measured in code points rather than bytes so that
    // multi-byte characters count once.
    const std::size_t lengths[] = {1175, 1205, 1060, 852, 665, 594, 661, 694, 680, 913, 1026, 694};
    const std::size_t sections[] = {10, 5, 4, 5, 3, 3, 4, 5, 5, 10, 6, 4};
    for (std::size_t i = 0; i < 12; ++i) {
        const zel::HandbookTopic& t = topic(i);
        EXPECT_STREQ(t.id, ids[i]);
        const std::string text = t.text;
        // rfind at position 0 is a starts-with test: each text must open with "# ", its own title
        // and a newline.
        EXPECT_EQ(text.rfind(std::string("# ") + t.title + "\n", 0), 0u) << t.id;
        EXPECT_EQ(codePoints(text), lengths[i]) << t.id;
        std::size_t headings = 0;
        // Counts "\n## " occurrences. Resuming at at + 1 avoids finding the same match again. A
        // "### " line is not counted, because the character after "##" must be a space.
        for (std::size_t at = text.find("\n## "); at != std::string::npos; at = text.find("\n## ", at + 1)) ++headings;
        EXPECT_EQ(headings, sections[i]) << t.id;
    }
    // The table holds exactly twelve topics; the next index must come back null.
    EXPECT_EQ(zel::handbookTopic(12), nullptr);
    EXPECT_STREQ(topic(4).title, "贝斯 / 808");
    EXPECT_NE(std::string(topic(2).title).find("与\"人声\"完全不同"), std::string::npos);
    EXPECT_NE(std::string(topic(8).text).find("## 判断\"够不够响\""), std::string::npos);
    EXPECT_NE(std::string(topic(11).text).find("\n- [ ] "), std::string::npos);
}

TEST(Handbook, ToolsItMentionsAreAnswered) {
    // Collects every snake_case word that begins with one of these verb prefixes. The leading \b
    // stops a match from starting inside a longer word.
    const std::regex toolName("\\b(get|set|insert|remove|bypass|connect|disconnect|list|read|render|analyze|ask)_[a-z_]+");
    std::set<std::string> seen;
    for (std::size_t i = 0; i < 12; ++i) {
        const std::string text = topic(i).text;
        for (std::sregex_iterator it(text.begin(), text.end(), toolName), end; it != end; ++it) seen.insert(it->str());
    }
    // Guards against a scan that finds nothing, which would let the loop below pass trivially.
    EXPECT_TRUE(seen.count("get_mixer") && seen.count("render_audio") && seen.count("get_issues"));
    zel::ToolContext context;
    for (const std::string& name : seen) {
        // Each name is sent with an empty argument object. Only "unknown tool" fails the test, so
        // errors about missing arguments are acceptable here.
        const std::string text = zel::dispatchTool({"", name, "{}"}, context, nullptr);
        EXPECT_EQ(text.find("unknown tool"), std::string::npos) << name;
    }
}

TEST(Handbook, TopicList) {
    const std::string list = zel::topicList();
    // lines() counts one more than the newlines, so 14 means 13 newlines. The list must not end
    // with a newline, or the ends_with check below would fail.
    EXPECT_EQ(lines(list), 14u);
    EXPECT_EQ(list.rfind("Mixing handbook - topics (pass a topic id or keyword to read one):\n- workflow: ", 0), 0u);
    EXPECT_NE(list.find("\n- bass: 贝斯 / 808\n"), std::string::npos);
    EXPECT_TRUE(list.ends_with("and the checklist before you call a mix finished."));
}

TEST(Handbook, Lookup) {
    const std::string vocal = topic(1).text;
    EXPECT_EQ(zel::lookupTopic("vocal"), vocal);
    EXPECT_EQ(zel::lookupTopic("Vocal"), vocal);
    EXPECT_EQ(zel::lookupTopic(" \tvocal \n"), vocal);
    EXPECT_EQ(zel::lookupTopic("voc"), vocal);
    EXPECT_EQ(zel::lookupTopic("808"), topic(4).text);
    // Topic 7's id also begins with "s", yet this query must land on topic 2, so whatever rule
    // lookupTopic tries first picks topic 2.
    EXPECT_EQ(zel::lookupTopic("s"), topic(2).text);
    EXPECT_EQ(zel::lookupTopic("鼓"), topic(3).text);
    // An empty query returns the bare list. An unmatched query prefixes the list with a message
    // that echoes the query in its original case.
    EXPECT_EQ(zel::lookupTopic(""), zel::topicList());
    EXPECT_EQ(zel::lookupTopic("Reverb"), "No topic matched 'Reverb'. Available topics:\n" + zel::topicList());
}

TEST(Handbook, ReadMixGuideTool) {
    const zel::JsonValue listed = tooltest::call(nullptr, "read_mix_guide");
    ASSERT_EQ(listed.members.size(), 2u);
    EXPECT_EQ(zel::stringMember(listed, "topics", ""), zel::topicList());
    EXPECT_EQ(zel::stringMember(listed, "hint", ""),
              "read one topic, e.g. read_mix_guide {topic: \"vocal\"}; read every source type present before "
              "building a chain");
    // A non-string topic is treated as absent, giving a reply identical to the no-argument
    // listing.
    EXPECT_EQ(zel::writeJson(tooltest::call(nullptr, "read_mix_guide", R"({"topic":7})")), zel::writeJson(listed));

    const zel::JsonValue vocal = tooltest::call(nullptr, "read_mix_guide", R"({"topic":"vocal"})");
    // Only a query equal to the id as written yields the third member, "title". The capitalised
    // and space-padded queries below still return the text but omit it.
    ASSERT_EQ(vocal.members.size(), 3u);
    EXPECT_EQ(zel::stringMember(vocal, "title", ""), topic(1).title);
    EXPECT_EQ(zel::stringMember(vocal, "text", ""), topic(1).text);
    const zel::JsonValue capital = tooltest::call(nullptr, "read_mix_guide", R"({"topic":"Vocal"})");
    EXPECT_EQ(capital.find("title"), nullptr);
    EXPECT_EQ(zel::stringMember(capital, "text", ""), topic(1).text);
    const zel::JsonValue spaced = tooltest::call(nullptr, "read_mix_guide", R"({"topic":" bass"})");
    EXPECT_EQ(spaced.find("title"), nullptr);
    EXPECT_EQ(zel::stringMember(spaced, "text", ""), topic(4).text);
    const zel::JsonValue blank = tooltest::call(nullptr, "read_mix_guide", R"({"topic":"   "})");
    // A whitespace-only topic is echoed back unchanged, while its text is the topic list.
    EXPECT_EQ(zel::stringMember(blank, "topic", ""), "   ");
    EXPECT_EQ(zel::stringMember(blank, "text", ""), zel::topicList());
    EXPECT_EQ(zel::stringMember(tooltest::call(nullptr, "read_mix_guide", R"({"topic":"reverb"})"), "text", ""),
              "No topic matched 'reverb'. Available topics:\n" + zel::topicList());
}
