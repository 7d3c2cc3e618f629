/*
 * Checks that a replacing write swaps in the whole new content, leaving no tail from a longer
 * earlier version and no ".tmp" file. It also checks that writing into a missing folder fails, and
 * that reading a missing file fails.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/file_io.h"

namespace fs = std::filesystem;

TEST(FileIo, ReplacingWriteLeavesNoTemporaryAndReplacesWhole) {
    fs::path dir = fs::current_path() / "zel_fileio_test";
    fs::remove_all(dir);
    ASSERT_TRUE(zel::makeDirectory(dir.string()));
    std::string path = (dir / "rack.json").string();
    ASSERT_TRUE(zel::writeFileReplacing(path, "first version, longer"));
    ASSERT_TRUE(zel::writeFileReplacing(path, "second"));
    std::string back;
    ASSERT_TRUE(zel::readFile(path, back));
    EXPECT_EQ(back, "second");
    EXPECT_FALSE(zel::fileExists(path + ".tmp"));
    EXPECT_FALSE(zel::writeFileReplacing((dir / "missing" / "x.json").string(), "x"));
    EXPECT_FALSE(zel::readFile((dir / "nope").string(), back));
    fs::remove_all(dir);
}
