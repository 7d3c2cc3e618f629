// The assistant's system prompt: its fixed opening and rules word for word,
// its sections with their bullet counts, the points each section must make
// (a table of key phrases), and tool names that all exist in the catalogue.
#include "assistant/agent_system_prompt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "assistant/tool_catalogue.h"
#include "base/json.h"

namespace zel {
namespace {

// The prompt must begin with this paragraph followed by a blank line.
const char* const kOpening =
    "You are ZEL Analyzer's audio graph assistant. ZEL Analyzer is a plugin host: it arranges VST3 plugins as nodes "
    "in a directed acyclic graph; audio flows from the Audio Input node through the plugin nodes and finally into "
    "the Audio Output node. The host track's audio is captured automatically while it plays, and the analyzer "
    "measures the most recent audio that passed through the plugin.";

// The prompt must end with exactly this text, including its four bullets, with no newline after
// the last one.
const char* const kRules =
    "Rules:\n"
    "- Make only the changes the user asked for; do not add or remove unrelated nodes on your own.\n"
    "- You cannot hear anything: work from the measured numbers, never invent them. If a tool reports no data, say "
    "so.\n"
    "- When the request is ambiguous, or you would have to guess something only the user knows (which plug-in, "
    "target loudness, which section, keep or replace a node), call ask_user_choice with 2-6 concrete options instead "
    "of writing the question as text. A picker appears left of the prompt box and the tool returns the clicked "
    "option - then continue with it. A complete-mix request is never that ambiguous: make the assumption, state it "
    "once, and continue.\n"
    "- Reply in the same language as the user - including the one-line announcements before tool calls. Keep "
    "answers concise and specific, with concrete values when useful.";

// The heading must match its line exactly and the bullet count must be exact. Phrases are searched
// in the section's bullet lines only, never in the heading.
struct Section {
    const char* heading;
    int bullets;
    std::vector<const char*> phrases;  // each must occur in the section's text
};

// The nine sections in order, their bullet counts and what each must say.
const std::vector<Section>& sections() {
    // Built once, on the first call. The Rules: entry is checked here only for its heading, its
    // four bullets and one phrase, since OpeningRulesAndSize compares its text whole.
    static const std::vector<Section> table = {
        {"How to work:", 7,
         {"one plain sentence in the user's language", "Never name tools", "JSON", "Batch independent calls",
          "call get_rack once", "report it", "Do not send a call again that already returned the same result",
          "Keep arguments compact", "fewest calls and rounds"}},
        {"Batching (a hard rule, not a preference):", 5,
         {"up to 10 tool calls", "runs all of them", "before your next turn", "all inserts", "all wiring",
          "all parameter sets", "all parameter lookups", "real dependency", "about 8-12 replies"}},
        {"Core tools:", 8,
         {"list_plugins before insert_plugin", "press Scan in the canvas toolbar", "Prefer FabFilter",
          "\xE5\xA2\x9E\xE7\x9B\x8A (gain, -24..+24 dB)", "\xE5\xA3\xB0\xE5\x83\x8F (pan, \"L30\"/\"R30\"/\"Center\")",
          "-1 is Audio Input", "-2 is Audio Output", "replacing the direct cable", "get_plugin_parameters",
          "Narrow it with search", "display text", "own parser", "Never create a cycle"}},
        {"Mixer and node graph (per track):", 7,
         {"one strip per track", "gain -24..+24 dB", "get_mixer", "set_channel",
          "Every track's ZEL instance publishes its graph", "bands below", "read-only", "\"track\" argument",
          "queued for that track's ZEL instance", "-120 dB receives no audio", "-12..-6 dBFS"}},
        {"Release-grade mixes (the bar is high, and source types differ):", 5,
         {"A vocal and an instrumental need different chains", "read_mix_guide", "before you build a chain",
          "render_audio"}},
        {"Complete mix requests (the whole job, not a demo):", 10,
         {"in the same turn", "Definition of done", "four phases", "inspect", "build", "wire", "tune",
          "-14 LUFS integrated, stereo, true peak -1.0 dBTP", "six tasks", "clean up", "control dynamics",
          "shape tone", "space and width", "loudness", "peak safety", "defining parameters of every node",
          "Never end on a promise or a question"}},
        {"Mixing loop (this is what makes a mix good instead of loud):", 7,
         {"render_audio", "diffVsDry", "two or three biggest gaps", "in one reply", "render again",
          "apply gainToTargetDb once", "+-0.5 LU", "Stop after two rounds without progress", "At most 10 renders",
          "mutes the host output briefly"}},
        {"Analysis:", 11,
         {"capture is automatic", "get_loudness", "integratedLufs", "truePeakDbtp", "gainToTargetDb", "get_spectrum",
          "31 third-octave", "tiltDbPerOctave", "get_pitch", "f0Hz", "get_dynamics", "attackMs", "analyze_audio",
          "stereo", "issues", "streaming -14, podcast -16, broadcast -23 LUFS", "How to read the numbers",
          "plrDb", "not the whole song", "Reference files cannot be analyzed"}},
        {"Rules:", 4, {"ask_user_choice"}},
    };
    return table;
}

// Splits on '\n'. A last line without a newline still becomes an entry, while a trailing newline
// adds no empty entry.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(SystemPrompt, OpeningRulesAndSize) {
    const std::string& p = assistantSystemPrompt();
    // rfind(x, 0) == 0 is a starts-with test.
    EXPECT_EQ(p.rfind(std::string(kOpening) + "\n\n", 0), 0u) << "opening paragraph";
    const std::string rules = kRules;
    // Guards the substr below from an out-of-range start when the prompt is shorter than the
    // rules.
    ASSERT_GE(p.size(), rules.size());
    EXPECT_EQ(p.substr(p.size() - rules.size()), rules) << "the Rules: section closes the prompt word for word";
    // Near the size the prompt was written to (16,942 bytes), within 2 %.
    EXPECT_NEAR(static_cast<double>(p.size()), 16942.0, 0.02 * 16942.0);
    // The product's name as users know it.
    for (const char* wrong : {"ZELAnalyzer", "ZEL analyzer", "Zel Analyzer"})
        EXPECT_EQ(p.find(wrong), std::string::npos) << wrong;
}

TEST(SystemPrompt, SectionsInOrderWithTheirBulletsAndPoints) {
    const std::vector<std::string> all = lines(assistantSystemPrompt());
    size_t at = 0;
    while (at < all.size() && !all[at].empty()) ++at;  // the opening paragraph
    for (const Section& section : sections()) {
        // A section needs both a blank line and a heading line left in the prompt.
        ASSERT_LT(at + 1, all.size()) << "missing section " << section.heading;
        EXPECT_EQ(all[at], "") << "a blank line before " << section.heading;
        EXPECT_EQ(all[at + 1], section.heading);
        at += 2;
        int bullets = 0;
        std::string text;
        // Bullets run until the next blank line. Joining them with newlines means a phrase must
        // fit inside a single bullet to be found.
        for (; at < all.size() && !all[at].empty(); ++at) {
            EXPECT_EQ(all[at].rfind("- ", 0), 0u) << section.heading << ": not a bullet: " << all[at];
            ++bullets;
            text += all[at] + "\n";
        }
        EXPECT_EQ(bullets, section.bullets) << section.heading;
        for (const char* phrase : section.phrases)
            EXPECT_NE(text.find(phrase), std::string::npos) << section.heading << " lacks: " << phrase;
    }
    // Ending exactly at the last line proves Rules: is the final section, with no text or blank
    // lines after it.
    EXPECT_EQ(at, all.size()) << "nothing after the Rules: section";
}

// Every tool the prompt names is one the model can call, and the parameter
// look-up is narrowed with the tool's real argument.
TEST(SystemPrompt, NamesOnlyRealToolsAndArguments) {
    std::set<std::string> tools;
    // Each catalogue entry's function name, with "" used when the name is missing.
    for (const JsonValue& entry : toolCatalogue().items)
        tools.insert(stringMember(*entry.find("function"), "name", ""));
    const std::string& p = assistantSystemPrompt();
    // Every word made of lower-case letters and "_" that starts like a tool name.
    const std::vector<std::string> verbs = {"get_", "set_", "list_", "insert_", "remove_", "bypass_", "connect_",
                                            "disconnect_", "read_", "analyze_", "render_", "ask_"};
    int named = 0;
    std::string word;
    // Running to i == size with a space as sentinel makes the last word of the prompt get checked
    // too.
    for (size_t i = 0; i <= p.size(); ++i) {
        const char c = i < p.size() ? p[i] : ' ';
        // Only lower-case letters and '_' build a word, so digits, capitals and punctuation end
        // it. For example, "call get_rack once" yields the word "get_rack", and "list_plugins,"
        // ends at the comma.
        if ((c >= 'a' && c <= 'z') || c == '_') {
            word += c;
            continue;
        }
        for (const std::string& verb : verbs)
            if (word.rfind(verb, 0) == 0) {
                ++named;
                EXPECT_TRUE(tools.count(word)) << "not a catalogue tool: " << word;
            }
        word.clear();
    }
    // More than 20 such mentions are required, counting repeats.
    EXPECT_GT(named, 20);

    const JsonValue catalogue = toolCatalogue();
    for (const JsonValue& entry : catalogue.items) {
        const JsonValue& function = *entry.find("function");
        // Finds the parameter look-up tool and checks that its argument schema has a "search"
        // property.
        if (stringMember(function, "name", "") != "get_plugin_parameters") continue;
        EXPECT_NE(function.find("parameters")->find("properties")->find("search"), nullptr);
    }
    EXPECT_NE(p.find("Narrow it with search"), std::string::npos);
    // The prompt must use the schema's real argument name, not the old wording about a query.
    EXPECT_EQ(p.find("with a query instead"), std::string::npos);
}

}  // namespace
}  // namespace zel
