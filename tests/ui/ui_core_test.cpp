// The portable parts of the editor: interface strings, text fitting and the
// canvas geometry and layout.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "ui/canvas_geometry.h"
#include "assistant/utf8_cut.h"
#include "ui/text_fit.h"
#include "ui/ui_strings.h"
#include "tests/support/fresh_process.h"

namespace zel {
namespace {

TEST(UiStrings, BothLanguagesAndFallback) {
    setUiLanguageEnglish(true);
    EXPECT_STREQ(uiText("mix_header_fmt"), "this instance = channel %d   |   %d instance(s) in the project");
    EXPECT_STREQ(uiText("no_such_key"), "no_such_key");
    EXPECT_STRNE(uiText("hint_cross_cable"), "hint_cross_cable");
    setUiLanguageEnglish(false);
    EXPECT_STREQ(uiText("settings"), "设置");
    EXPECT_STREQ(uiText("lang_en"), "English");
    setUiLanguageEnglish(true);
    EXPECT_STREQ(uiText("settings"), "Settings");
}

// One character per 10 pixels: widths by code points.
int measure(const std::string& text) {
    int n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 10 : 0;
    return n;
}

TEST(TextFit, CutsOnCharacterBoundaries) {
    const std::string chinese = "整理整理整理";  // 3 bytes each
    EXPECT_EQ(utf8Prefix(chinese, 5), "整");
    EXPECT_EQ(fitTextBy(measure, "abc", 30), "abc");
    EXPECT_EQ(fitTextBy(measure, "abcdef", 50), "ab...");
    EXPECT_EQ(fitTextBy(measure, chinese, 50), "整理...");
    EXPECT_EQ(fitTextBy(measure, "abcdef", 0), "");
    EXPECT_EQ(fitTextBy(measure, "abcdef", 20), "");
    const auto lines = wrapTextBy(measure, "abcd\r\nefghij", 30, 5);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "abc");
    EXPECT_EQ(lines[1], "d");
    EXPECT_EQ(lines[2], "efg");
    EXPECT_EQ(wrapTextBy(measure, "abcdefghij", 30, 2).size(), 2u);
}

TEST(CanvasGeometry, ZoomKeepsThePointAndClamps) {
    CanvasTransform view;
    const CanvasPoint before = view.toWorld(500, 300);
    for (int i = 0; i < 40; ++i) zoomAbout(view, 500, 300, true);
    EXPECT_DOUBLE_EQ(view.zoom, 4.0);
    const CanvasPoint after = view.toWorld(500, 300);
    EXPECT_NEAR(after.x, before.x, 1);
    EXPECT_NEAR(after.y, before.y, 1);
    for (int i = 0; i < 80; ++i) zoomAbout(view, 500, 300, false);
    EXPECT_DOUBLE_EQ(view.zoom, 0.1);
}

TEST(CanvasGeometry, PortsAndCablePicking) {
    CanvasBand band;
    band.nodes = {{100, 200}, {500, 200}};
    band.slots.resize(2);
    CanvasPort port;
    // Audio Input's output port at (144, 117).
    ASSERT_TRUE(nearestPort(band, 150, 117, 22, -1, port));
    EXPECT_EQ(port.endpoint, -1);
    EXPECT_TRUE(port.output);
    ASSERT_TRUE(nearestPort(band, 326, 246, 22, -1, port));  // node 0's output at (324, 244)
    EXPECT_EQ(port.endpoint, 0);
    EXPECT_TRUE(port.output);
    EXPECT_FALSE(nearestPort(band, 326, 246, 22, 0, port) && port.endpoint == 0 && port.output);
    EXPECT_LT(cableDistance({324, 244}, {500, 244}, 410, 244), 3.0);  // 33 samples, about 5.5 units apart
    EXPECT_GT(cableDistance({324, 244}, {500, 244}, 410, 300), 10.0);
    EXPECT_TRUE(bandContains(band, 600, 250));
    EXPECT_FALSE(bandContains(band, 600, 400));
}

TEST(CanvasGeometry, TidyLayouts) {
    struct Case {
        const char* name;
        int nodes;
        std::vector<RackEdge> edges;
        std::vector<CanvasPoint> expected;
    };
    const std::vector<Case> cases = {
        {"chain", 3, {{-1, 0}, {0, 1}, {1, 2}, {2, -2}}, {{190, 96}, {470, 96}, {750, 96}}},
        {"fork", 3, {{0, 1}, {0, 2}}, {{190, 162}, {470, 96}, {470, 228}}},
        {"cycle", 3, {{0, 1}, {1, 2}, {2, 0}}, {{190, 96}, {470, 96}, {750, 96}}},
    };
    for (const Case& c : cases) {
        const TidyResult r = tidyLayout(c.nodes, c.edges);
        ASSERT_EQ(r.nodes.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(r.nodes[i].x, c.expected[i].x) << c.name << " node " << i;
            EXPECT_EQ(r.nodes[i].y, c.expected[i].y) << c.name << " node " << i;
        }
    }
    const TidyResult chain = tidyLayout(3, cases[0].edges);
    EXPECT_EQ(chain.in.x, 32);
    EXPECT_EQ(chain.out.x, 3 * 280 + 180);
}

TEST(CanvasGeometry, FreeSpotSteps44AroundObstacles) {
    EXPECT_EQ(freeSpot({100, 100}, {}), (CanvasPoint{100, 100}));
    const CanvasPoint spot = freeSpot({100, 100}, {{100, 100}});
    EXPECT_TRUE(std::abs(spot.x - 100) >= 236 || std::abs(spot.y - 100) >= 100);
    EXPECT_EQ((spot.x - 100) % 44, 0);
    EXPECT_EQ((spot.y - 100) % 44, 0);
}

// The language is read from the settings file once per process and only
// while it is unknown, so every case starts in a fresh copy of this program.
TEST(UiStrings, LanguageFromSettingsFile) {
    const std::string path = ::testing::TempDir() + "ui_lang.settings";
    const std::string english = ::testing::TempDir() + "ui_lang_en.settings";
    std::ofstream(path) << "# comment\nui.language=zh\r\n";
    std::ofstream(english) << "ui.language=en\n";

    // "zh" in the file: Chinese; a second call reads nothing more.
    ZEL_IN_FRESH_PROCESS({
        loadUiLanguageOnce(path);
        EXPECT_STREQ(uiText("tidy"), "整理");
        EXPECT_FALSE(uiLanguageEnglish());
        loadUiLanguageOnce(english);
        EXPECT_STREQ(uiText("tidy"), "整理");
    });
    // Anything else, or no file at all: English.
    ZEL_IN_FRESH_PROCESS({
        loadUiLanguageOnce(english);
        EXPECT_STREQ(uiText("tidy"), "Tidy");
        EXPECT_TRUE(uiLanguageEnglish());
    });
    ZEL_IN_FRESH_PROCESS({
        loadUiLanguageOnce(path + ".missing");
        EXPECT_STREQ(uiText("tidy"), "Tidy");
    });
    // Once the language is known, the file is not read.
    ZEL_IN_FRESH_PROCESS({
        setUiLanguageEnglish(true);
        loadUiLanguageOnce(path);
        EXPECT_STREQ(uiText("tidy"), "Tidy");
    });
    std::remove(path.c_str());
    std::remove(english.c_str());
}

}  // namespace
}  // namespace zel
