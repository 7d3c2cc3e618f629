// Graph and parameter tools on hosted plug-ins: the gain fixture under
// Windows (real modules installed in a VST 3 folder), a fake gain natively.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "tests/assistant_tools/tool_harness.h"
#ifdef _WIN32
#include "tests/vst3host/fixture_catalogue.h"
#endif

using tooltest::call;
using tooltest::errorOf;
using tooltest::number;

namespace {

using HostedTools = tooltest::ModulesTest;

// Lowercases ASCII A–Z only, leaving every other byte, including UTF-8 multi-byte sequences,
// unchanged.
std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// True when `text` is well-formed UTF-8 (no stray continuation bytes, no
// truncated or overlong sequences, no surrogates).
bool validUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Classifies the lead byte by its high bits. 0xxxxxxx takes 0 extra bytes, 110xxxxx takes
        // 1, 1110xxxx takes 2 and 11110xxx takes 3. A continuation byte or anything from 0xF8 up
        // gives -1.
        const int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // For a multi-byte lead, all of its continuation bytes must lie inside the string. For a
        // two-byte input starting with a three-byte lead, 0 + 2 >= 2 fails. The added 1 for ASCII
        // keeps that case from ever failing here.
        if (extra < 0 || i + extra >= text.size() + (extra == 0 ? 1 : 0)) return false;
        // The mask keeps only the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two-,
        // three- or four-byte forms.
        std::uint32_t code = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Smallest code point each length may encode, so overlong forms are rejected. C0 AF
        // decodes to 0x2F, below 0x80, and fails.
        const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        // Also rejects values past U+10FFFF and UTF-16 surrogate code points.
        if (code < least[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

}  // namespace

TEST(Utf8Check, TellsValidFromInvalid) {
    EXPECT_TRUE(validUtf8("plain"));
    EXPECT_TRUE(validUtf8("\xE6\xB7\xB7\xE5\x93\x8D"));
    // 0xBB has the continuation pattern 10xxxxxx, so the lead-byte check fails at the very first
    // byte.
    EXPECT_FALSE(validUtf8("\xBB\xEC\xCF\xEC"));  // the same name in the GBK code page
    EXPECT_FALSE(validUtf8("\xE6\xB7"));
    EXPECT_FALSE(validUtf8("\xC0\xAF"));
}

#ifdef _WIN32
// A module folder named outside ASCII (and outside the ANSI code page)
// reaches list_plugins under its own name, as valid UTF-8.
TEST_F(HostedTools, ModuleFolderNamedInChineseIsListedAsUtf8) {
    namespace fs = std::filesystem;
    // The folder name is built from a wide string so that it reaches the file system without any
    // narrow code page conversion. Only a Contents subfolder is created.
    const fs::path bundle = fs::path(testhost::installFixtures()) / fs::path(L"\u6DF7\u54CD\u5668.vst3");
    fs::create_directories(bundle / "Contents");
    const std::string name = "\xE6\xB7\xB7\xE5\x93\x8D\xE5\x99\xA8";  // 混响器
    const zel::JsonValue all = call(&ctx, "list_plugins", R"({"limit":200})");
    const std::string text = zel::writeJson(all);
    // The whole serialised reply must be valid UTF-8, not just the row for the new folder.
    EXPECT_TRUE(validUtf8(text));
    const zel::JsonValue found = call(&ctx, "list_plugins", "{\"query\":\"" + name + "\"}");
    // Removed before any ASSERT, since a failing ASSERT returns from the test and would otherwise
    // leave the folder behind.
    fs::remove_all(bundle);
    ASSERT_EQ(number(found, "returned"), 1.0) << zel::writeJson(found);
    const zel::JsonValue& row = found.find("plugins")->items[0];
    EXPECT_EQ(zel::stringMember(row, "name", ""), name);
    const std::string path = zel::stringMember(row, "path", "");
    // The 5 is the length of ".vst3", so the path must end in the folder's UTF-8 name plus its
    // extension.
    EXPECT_EQ(path.substr(path.size() - name.size() - 5), name + ".vst3");
}
#endif

TEST_F(HostedTools, ListPlugins) {
    const zel::JsonValue both = call(&ctx, "list_plugins", R"({"query":"gain"})");
    const zel::JsonValue& rows = *both.find("plugins");
    // The query matches at least two entries listed ahead of the hosted gain module, and the first
    // of these is flagged builtin.
    ASSERT_GE(rows.items.size(), 3u);
    EXPECT_EQ(zel::writeJson(rows.items[0]),
              R"~({"name":"增益","vendor":"ZEL","path":"builtin","builtin":true,"description":"gain - level trim in dB (built in)"})~");
    EXPECT_EQ(zel::stringMember(rows.items[1], "name", ""), "声像");
    EXPECT_EQ(zel::stringMember(rows.items[2], "name", ""), tooltest::gainModuleName());
    EXPECT_EQ(zel::stringMember(both, "query", ""), "gain");
    const zel::JsonValue one = call(&ctx, "list_plugins", R"({"query":"gain","limit":1})");
    EXPECT_EQ(number(one, "returned"), 1.0);
    const zel::JsonValue all = call(&ctx, "list_plugins", R"({"limit":0})");
    EXPECT_EQ(all.find("query"), nullptr);
    // Without a query, at most 25 rows come back; fewer entries give totalInstalled plus 2.
    EXPECT_EQ(number(all, "returned"), std::min(25.0, number(all, "totalInstalled") + 2));
    // Larger limits, including one far beyond any integer range, return the same count as limit 0.
    EXPECT_EQ(number(call(&ctx, "list_plugins", R"({"limit":500})"), "returned"), number(all, "returned"));
    EXPECT_EQ(number(call(&ctx, "list_plugins", R"({"limit":1e300})"), "returned"), number(all, "returned"));
    // The module is found by its lowercased name, so the query match ignores ASCII case.
    const zel::JsonValue found = call(&ctx, "list_plugins", "{\"query\":\"" + lowered(tooltest::gainModuleName()) + "\"}");
    EXPECT_EQ(number(found, "returned"), 1.0);
    EXPECT_TRUE(zel::boolMember(found.find("plugins")->items[0], "bundle", false));
}

TEST_F(HostedTools, InsertSetAndRenderAHostedGain) {
    // The query is lowercased, yet the reply reports the module's name in its original case and
    // carries no builtin member.
    const zel::JsonValue inserted =
        call(&ctx, "insert_plugin", "{\"query\":\"" + lowered(tooltest::gainModuleName()) + "\"}");
    ASSERT_TRUE(zel::boolMember(inserted, "inserted", false)) << zel::writeJson(inserted);
    EXPECT_EQ(zel::stringMember(inserted, "name", ""), tooltest::gainModuleName());
    EXPECT_GE(number(inserted, "parameters"), 1.0);
    EXPECT_EQ(inserted.find("builtin"), nullptr);
    // Places node 0 between endpoints -1 and -2, so the rendered signal passes through the
    // plug-in.
    call(&ctx, "connect_nodes", R"({"from":-1,"to":0})");
    call(&ctx, "connect_nodes", R"({"from":0,"to":-2})");
    // At its default setting the gain leaves the level unchanged, at 0 dB.
    EXPECT_NEAR(tooltest::renderLevels(ctx.graph).left, 0.0, 1e-4);

    // The plug-in parses the text "-6 dB" itself and reports its own formatted display.
    const zel::JsonValue set = call(&ctx, "set_plugin_parameter", R"({"slot":0,"name":"gain","text":"-6 dB"})");
    EXPECT_TRUE(zel::boolMember(set, "accepted", false)) << zel::writeJson(set);
    EXPECT_EQ(zel::stringMember(set, "display", ""), "-6.00 dB");
    tooltest::renderLevels(ctx.graph);  // the change reaches the processor with the next block
    const tooltest::Levels levels = tooltest::renderLevels(ctx.graph);
    EXPECT_NEAR(levels.left, -6.0, 1e-3);
    EXPECT_NEAR(levels.right, -6.0, 1e-3);

    const zel::JsonValue byValue = call(&ctx, "set_plugin_parameter", R"({"slot":0,"id":0,"value":0.25})");
    EXPECT_EQ(zel::stringMember(byValue, "display", ""), "-6.02 dB");
    EXPECT_EQ(number(byValue, "value"), 0.25);
    tooltest::renderLevels(ctx.graph);
    // The normalised value 0.25 maps to half amplitude: 20·log10(0.5) ≈ -6.0206 dB, which displays
    // as "-6.02 dB".
    EXPECT_NEAR(tooltest::renderLevels(ctx.graph).left, -6.0206, 1e-3);

    // The search "GAIN" matches the title "Gain", so the search ignores case.
    const zel::JsonValue params = call(&ctx, "get_plugin_parameters", R"({"slot":0,"search":"GAIN"})");
    EXPECT_EQ(number(params, "matched"), 1.0);
    const zel::JsonValue& gain = params.find("parameters")->items[0];
    EXPECT_EQ(zel::stringMember(gain, "title", ""), "Gain");
    EXPECT_EQ(zel::stringMember(gain, "display", ""), "-6.02 dB");
    EXPECT_EQ(zel::stringMember(gain, "defaultDisplay", ""), "0.00 dB");
    // The id exceeds the signed 32-bit range, and the error must echo it unchanged.
    EXPECT_EQ(errorOf(call(&ctx, "set_plugin_parameter", R"({"slot":0,"id":4000000000,"value":0.5})")),
              "no parameter with id 4000000000; read the ids with get_plugin_parameters");

    // The rack records the plug-in slot; removing reports what it removed.
    ASSERT_EQ(ctx.rack.slots.size(), 1u);
    EXPECT_EQ(ctx.rack.slots[0].path, tooltest::gainModulePath());
    EXPECT_EQ(zel::writeJson(call(&ctx, "remove_plugin", R"({"slot":0})")),
              "{\"removed\":true,\"slot\":0,\"name\":\"" + tooltest::gainModuleName() + "\",\"remaining\":0}");
    EXPECT_TRUE(ctx.rack.slots.empty());
}

TEST_F(HostedTools, ChannelPlugInParameters) {
    tooltest::loadChannelsHere();
    std::string error;
    // Loads the module straight onto mixer channel 3, and the tools below then address it by
    // "channel" instead of "slot".
    ASSERT_TRUE(ctx.mixer->loadChannelPlugin(3, tooltest::gainModulePath(), "", "", nullptr, error)) << error;
    const zel::JsonValue params = call(&ctx, "get_plugin_parameters", R"({"channel":3,"namesOnly":true})");
    EXPECT_EQ(number(params, "channel"), 3.0);
    EXPECT_GE(number(params, "parameterCount"), 1.0);
    EXPECT_EQ(zel::stringMember(params.find("parameters")->items[0], "title", ""), "Gain");
    const zel::JsonValue set = call(&ctx, "set_plugin_parameter", R"({"channel":3,"name":"Gain","text":"-6 dB"})");
    EXPECT_TRUE(zel::boolMember(set, "accepted", false)) << zel::writeJson(set);
    EXPECT_EQ(zel::stringMember(set, "display", ""), "-6.00 dB");
    EXPECT_EQ(zel::stringMember(call(&ctx, "set_plugin_parameter", R"({"channel":3,"id":0,"value":0.25})"), "display", ""),
              "-6.02 dB");
    // Through the channel strip.
    std::vector<float> in(64, 0.5f), out(64);
    // The strip is run twice, like the double renders above, and only the last sample of the
    // second block is measured.
    ASSERT_TRUE(ctx.mixer->processChannelStrip(3, in.data(), nullptr, out.data(), nullptr, 64));
    ASSERT_TRUE(ctx.mixer->processChannelStrip(3, in.data(), nullptr, out.data(), nullptr, 64));
    EXPECT_NEAR(20.0 * std::log10(out[63] / 0.5), -6.0206, 1e-3);
    // Reached only when every ASSERT above passed, since a failing ASSERT returns from the test.
    zel::setChannelLoader(nullptr);
}

TEST_F(HostedTools, AnotherTrackLoadsThePlugInThere) {
    tooltest::MoreContexts more;
    more.add();
    // With the primary and two added contexts, this third one is the instance that "track":2
    // addresses.
    zel::InstanceContext* third = more.add();
    const std::string query = "{\"query\":\"" + tooltest::gainModuleName() + "\",\"track\":2}";
    // A request for another track is queued rather than applied, and nothing changes there until
    // that instance drains its queue.
    EXPECT_TRUE(zel::boolMember(call(&ctx, "insert_plugin", query), "queued", false));
    ASSERT_TRUE(zel::drain(*third));
    ASSERT_EQ(third->graph.nodeCount(), 1);
    zel::NodeSummary s;
    ASSERT_TRUE(third->graph.getNodeSummary(0, s));
    EXPECT_EQ(s.failed, 0);
    call(&ctx, "connect_nodes", R"({"from":-1,"to":0,"track":2})");
    call(&ctx, "connect_nodes", R"({"from":0,"to":-2,"track":2})");
    EXPECT_TRUE(zel::boolMember(call(&ctx, "set_plugin_parameter", R"({"slot":0,"name":"Gain","value":0.25,"track":2})"),
                                "queued", false));
    ASSERT_TRUE(zel::drain(*third));
    tooltest::renderLevels(third->graph);
    // The render expects both the wiring and the 0.25 gain in effect after the single drain that
    // follows the parameter change.
    EXPECT_NEAR(tooltest::renderLevels(third->graph).left, -6.0206, 1e-3);
}
