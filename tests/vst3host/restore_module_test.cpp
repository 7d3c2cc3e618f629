// Modules named by a saved rack load only when installed: a path inside the
// catalogue's folders as saved, any other path (a build folder, "..", a
// network share) through the installed module with the same class, else a
// failed node or channel "module not installed: NAME" that keeps the rack's
// text and loads nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "mixer/instance_context.h"
#include "mixer/mixer.h"
#include "mixer/session.h"
#include "tests/vst3host/fixture_catalogue.h"
#include "vst3host/installed_module.h"

namespace {

std::string builtGain() {
    const char* folder = std::getenv("ZEL_FIXTURE_DIR");
    return testhost::windowsPath(std::string(folder != nullptr ? folder : ".") + "/ZELFixtureGain.vst3");
}

const vst3host::ClassId kUnknownClass = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

}  // namespace

TEST(RestoreModule, OnlyInstalledModulesAreChosen) {
    const std::string folder = testhost::installFixtures();
    const std::string installed = testhost::fixturePath("ZELFixtureGain");
    struct Case {
        const char* what;
        std::string saved;
        vst3host::ClassId classId;
        bool ok;
        std::string expected;  // path, or the error
    };
    const Case cases[] = {
        {"installed", installed, testhost::gainClass(), true, installed},
        {"installed, other case and slashes", folder + "/zelfixturegain.vst3", vst3host::ClassId{}, true,
         folder + "/zelfixturegain.vst3"},
        {"build folder, class installed", builtGain(), testhost::gainClass(), true, installed},
        {"network share, class installed", "\\\\server\\share\\ZELFixtureGain.vst3", testhost::gainClass(), true,
         installed},
        {"network share, no class", "\\\\server\\share\\ZELFixtureGain.vst3", vst3host::ClassId{}, false,
         "module not installed: Gain"},
        {"dot-dot out of the folder", folder + "\\..\\..\\ZELFixtureGain.vst3", kUnknownClass, false,
         "module not installed: Gain"},
        {"build folder, class unknown", builtGain(), kUnknownClass, false, "module not installed: Gain"},
    };
    for (const Case& c : cases) {
        std::string path, error;
        const bool ok = vst3host::installedModulePath(c.saved, c.classId, "Gain", path, error);
        EXPECT_EQ(ok, c.ok) << c.what;
        EXPECT_EQ(ok ? path : error, c.expected) << c.what;
    }
    EXPECT_FALSE(vst3host::insideCatalogueFolders("\\\\?\\UNC\\server\\share\\x.vst3"));
    EXPECT_FALSE(vst3host::insideCatalogueFolders(folder));  // the folder itself is no module
}

TEST(RestoreModule, MissingModulesBecomeFailedNodesAndChannelsAndKeepTheRack) {
    testhost::installFixtures();
    zel::InstanceContext context;
    zel::RackSlot missing;
    missing.path = "\\\\server\\share\\Elsewhere.vst3";
    missing.name = "Elsewhere";
    missing.classId = kUnknownClass;
    zel::RackSlot moved;
    moved.path = builtGain();
    moved.name = "Gain";
    moved.classId = testhost::gainClass();
    context.rack.slots = {missing, moved};
    zel::rebuildGraphFromRack(context);
    zel::NodeSummary node;
    ASSERT_TRUE(context.graph.getNodeSummary(0, node));
    EXPECT_EQ(node.failed, 1);
    EXPECT_EQ(node.error, "module not installed: Elsewhere");
    EXPECT_EQ(node.path, "");
    ASSERT_TRUE(context.graph.getNodeSummary(1, node));
    EXPECT_EQ(node.failed, 0) << node.error;
    EXPECT_EQ(node.path, testhost::fixturePath("ZELFixtureGain"));
    EXPECT_EQ(context.rack.slots[0].path, missing.path);  // the saved text stays
    EXPECT_EQ(context.rack.slots[1].path, moved.path);
    EXPECT_TRUE(context.graph.setProcessFormat(44100.0, 256));
    context.graph.reloadPlugins();  // nothing is loaded for the missing node
    ASSERT_TRUE(context.graph.getNodeSummary(0, node));
    EXPECT_EQ(node.error, "module not installed: Elsewhere");

    zel::Mixer mixer;
    mixer.prepareMixer(48000.0, 256);
    zel::Rack rack;
    rack.channels.resize(8);
    rack.channels[3].path = "C:\\Temp\\Other.vst3";
    rack.channels[3].name = "Other";
    rack.channels[3].classId = kUnknownClass;
    mixer.applyRackChannels(rack);
    zel::ChannelSnapshot s;
    ASSERT_TRUE(mixer.channelSnapshot(3, s));
    EXPECT_TRUE(s.failed);
    EXPECT_FALSE(s.hasInstance);
    EXPECT_EQ(s.error, "module not installed: Other");
    EXPECT_EQ(rack.channels[3].path, "C:\\Temp\\Other.vst3");
    mixer.prepareMixer(44100.0, 512);
    mixer.reloadMixerPlugins();  // nothing is loaded for the missing channel
    zel::Rack saved;
    saved.channels.resize(8);
    zel::syncRackChannels(saved, mixer);  // saved again: the channel's text is unchanged
    EXPECT_EQ(saved.channels[3].path, "C:\\Temp\\Other.vst3");
    EXPECT_EQ(saved.channels[3].name, "Other");
    EXPECT_EQ(saved.channels[3].classId, kUnknownClass);
    ASSERT_TRUE(mixer.channelSnapshot(3, s));
    EXPECT_FALSE(s.hasInstance);
    EXPECT_EQ(s.error, "module not installed: Other");
}
