// The catalogue scan over folders laid out by the test: bundles and single
// files, names and vendors from module descriptions, sorting and depth.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/env.h"
#include "tests/vst3host/fixture_catalogue.h"
#include "vst3host/catalogue.h"

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

const vst3host::CatalogueEntry* byName(const std::vector<vst3host::CatalogueEntry>& list, const std::string& name) {
    for (const auto& e : list)
        if (e.name == name) return &e;
    return nullptr;
}

class CatalogueScan : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::current_path() / "catalogue_scan";
        std::error_code ec;
        fs::remove_all(root_, ec);
        const fs::path pf = root_ / "pf" / "Common Files" / "VST3";
        const fs::path local = root_ / "local" / "Programs" / "Common" / "VST3";
        // Old layout: the description beside the binaries' folder.
        writeFile(pf / "Alpha.vst3" / "Contents" / "moduleinfo.json",
                  R"({"Name":"ignored","Classes":[{"Name":"Alpha Class","Vendor":"Acme"}]})");
        // Current layout, first class without a name: the root's name.
        writeFile(pf / "Sub" / "Gamma.vst3" / "Contents" / "Resources" / "moduleinfo.json",
                  R"({"Classes":[{"Vendor":"Gammas"}],"Name":"Gamma Root"})");
        // Both present: Contents\moduleinfo.json wins.
        writeFile(pf / "Both.vst3" / "Contents" / "moduleinfo.json", R"({"Name":"Charlie Old"})");
        writeFile(pf / "Both.vst3" / "Contents" / "Resources" / "moduleinfo.json", R"({"Name":"Both New"})");
        fs::create_directories(pf / "NoInfo.vst3" / "Contents");
        writeFile(pf / "Broken.vst3" / "Contents" / "moduleinfo.json", R"({"Name": )");
        writeFile(pf / "beta.VST3", "not really a module");
        writeFile(pf / "readme.txt", "ignored");
        fs::create_directories(pf / "a" / "b" / "c" / "d" / "Deep4.vst3");
        fs::create_directories(pf / "a" / "b" / "c" / "d" / "e" / "Deep5.vst3");
        writeFile(local / "Other.Plugin.vst3", "x");
        zel::setEnvVar("ProgramFiles", (root_ / "pf").string().c_str());
        zel::setEnvVar("ProgramFiles(x86)", (root_ / "missing").string().c_str());
        zel::setEnvVar("LOCALAPPDATA", (root_ / "local").string().c_str());
    }
    void TearDown() override { testhost::installFixtures(); }  // back to the installed fixtures
    fs::path root_;
};

}  // namespace

TEST_F(CatalogueScan, FindsBundlesAndFilesSortedIgnoringCase) {
    const auto entries = vst3host::scanCatalogue();
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    const std::vector<std::string> expected = {"Alpha Class", "beta", "Broken", "Charlie Old", "Deep4",
                                               "Gamma Root", "NoInfo", "Other.Plugin"};
    EXPECT_EQ(names, expected);

    const auto* alpha = byName(entries, "Alpha Class");
    ASSERT_NE(alpha, nullptr);
    EXPECT_TRUE(alpha->isBundle);
    EXPECT_EQ(alpha->vendor, "Acme");
    EXPECT_EQ(alpha->path, (root_ / "pf" / "Common Files" / "VST3" / "Alpha.vst3").string());
    const auto* gamma = byName(entries, "Gamma Root");
    ASSERT_NE(gamma, nullptr);
    EXPECT_EQ(gamma->vendor, "Gammas");
    const auto* beta = byName(entries, "beta");
    ASSERT_NE(beta, nullptr);
    EXPECT_FALSE(beta->isBundle);
    EXPECT_EQ(beta->vendor, "");
    const auto* noInfo = byName(entries, "NoInfo");
    ASSERT_NE(noInfo, nullptr);
    EXPECT_TRUE(noInfo->isBundle);
    EXPECT_EQ(noInfo->vendor, "");
    ASSERT_NE(byName(entries, "Other.Plugin"), nullptr);  // only the last extension goes
    EXPECT_EQ(byName(entries, "Deep5"), nullptr);         // five folders down: too deep
}

TEST_F(CatalogueScan, FoldersFollowTheEnvironment) {
    zel::setEnvVar("ProgramFiles", nullptr);
    zel::setEnvVar("ProgramFiles(x86)", nullptr);
    const auto folders = vst3host::catalogueFolders();
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0], "C:\\Program Files\\Common Files\\VST3");
    EXPECT_EQ(folders[1], (root_ / "local").string() + "\\Programs\\Common\\VST3");
}

TEST(InstalledFixtures, AreFoundLikeInstalledPlugins) {
    testhost::installFixtures();
    const auto entries = vst3host::scanCatalogue();
    const auto* gain = byName(entries, "ZELFixtureGain");
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->vendor, "ZEL Fixtures");
    EXPECT_EQ(gain->path, testhost::fixturePath("ZELFixtureGain"));
    EXPECT_NE(byName(entries, "ZELFixtureSideSum"), nullptr);
}
