// A module whose factory describes its class only through getClassInfo2 and
// getClassInfoUnicode, with a name outside ASCII: found by the catalogue,
// listed with its name in UTF-8 (the character above U+FFFF as one four-byte
// sequence), inserted into a graph and processed.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "graph/node_graph.h"
#include "graph/render_graph.h"
#include "tests/vst3host/fixture_catalogue.h"
#include "vst3host/catalogue.h"
#include "vst3host/plugin_module.h"

namespace {
const std::string kName = "ZEL \xE6\xB7\xB7\xE9\x9F\xB3 \xF0\x9F\x8E\x9B Fixture";
}

TEST(ClassNames, ClassDescribedOnlyInUnicodeIsListedInsertedAndProcessed) {
    testhost::installFixtures();
    const std::string path = testhost::fixturePath("ZELFixtureUnicode");
    bool found = false;
    for (const auto& entry : vst3host::scanCatalogue()) {
        if (entry.path != path) continue;
        found = true;
        EXPECT_EQ(entry.name, kName);
    }
    EXPECT_TRUE(found);

    std::vector<vst3host::ModuleClass> classes;
    std::string error;
    ASSERT_TRUE(vst3host::listModuleClasses(path, classes, error)) << error;
    ASSERT_EQ(classes.size(), 1u);
    EXPECT_EQ(classes[0].name, kName);
    EXPECT_EQ(classes[0].vendor, "ZEL Fixtures");
    EXPECT_EQ(classes[0].category, "Audio Module Class");
    EXPECT_EQ(classes[0].subCategories, "Fx");

    zel::NodeGraph graph;
    ASSERT_TRUE(graph.insertPlugin(-1, path, classes[0].name, classes[0].vendor, classes[0].classId, &error)) << error;
    graph.chainNodes();
    constexpr int kFrames = 256;
    std::vector<float> left(kFrames), right(kFrames);
    for (int i = 0; i < kFrames; ++i) left[i] = right[i] = std::sin(0.05f * static_cast<float>(i));
    ASSERT_TRUE(zel::renderGraph(graph, left.data(), right.data(), kFrames));
    for (int i = 0; i < kFrames; i += 17) {
        EXPECT_FLOAT_EQ(left[i], 0.5f * std::sin(0.05f * static_cast<float>(i))) << i;
        EXPECT_FLOAT_EQ(right[i], 0.5f * std::sin(0.05f * static_cast<float>(i))) << i;
    }
}
