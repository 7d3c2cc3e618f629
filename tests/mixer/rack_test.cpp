// The rack's JSON form, what reading accepts and refuses, and the rack file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/file_io.h"
#include "mixer/rack.h"
#include "mixer/rack_file.h"

namespace {

// Builds a rack that sets every member the writer emits, including a name with quotes that need
// escaping. Inserting at index 0 shifts the plug-in, so the slots end up as built-in 2, the
// plug-in, then built-in 1. The later setters index into that order: the param goes to built-in 2,
// the bypass and side-chain to the plug-in, and the position to built-in 1.
zel::Rack sampleRack() {
    zel::Rack rack;
    vst3host::ClassId id{};
    for (int i = 0; i < 16; ++i) id[static_cast<size_t>(i)] = static_cast<std::uint8_t>(0xA0 + i);
    rack.insertPluginSlot(-1, "C:\\VST3\\Comp.vst3", "Comp \"Pro\"", "Maker", id);
    rack.insertBuiltinSlot(-1, 1);
    rack.insertBuiltinSlot(0, 2);  // before the plug-in
    rack.setSlotParam(0, 0.25f);
    rack.setSlotBypass(1, true);
    rack.setSlotSideChain(1, -1);
    rack.setSlotPosition(2, 120.5f, -7.25f);
    // The chain runs from -1 through all three slots to -2.
    rack.edges = {{-1, 0}, {0, 1}, {1, 2}, {2, -2}};
    rack.setChannelLabel(2, "Drums");
    rack.setChannelPlugin(2, "C:\\VST3\\Eq.vst3", "Eq", "Maker", id);
    // The three flags are mute, solo and bypass, as the round-trip checks show: channel 2 gets
    // solo, and channel 5 gets mute and bypass.
    rack.setChannelStrip(2, -3.5f, 40.0f, false, true, false);
    rack.setChannelStrip(5, 0.0f, 0.0f, true, false, true);
    // The arguments are the input x/y, then the output x/y; setting them marks both masterInSet
    // and masterOutSet.
    rack.setTerminalPositions(10.0f, 20.0f, 900.0f, 20.0f);
    return rack;
}

}  // namespace

// Writing the rack that was read back must reproduce the text exactly. The writer is therefore
// deterministic, and reading keeps everything that the writer puts out.
TEST(Rack, JsonRoundTripsByteForByte) {
    const zel::Rack rack = sampleRack();
    const std::string text = zel::writeRack(rack);
    zel::Rack read;
    ASSERT_TRUE(zel::readRack(text, read));
    EXPECT_EQ(zel::writeRack(read), text);

    ASSERT_EQ(read.slots.size(), 3u);
    EXPECT_EQ(read.slots[0].builtin, 2);
    EXPECT_FLOAT_EQ(read.slots[0].param, 0.25f);
    EXPECT_EQ(read.slots[1].path, "C:\\VST3\\Comp.vst3");
    EXPECT_EQ(read.slots[1].name, "Comp \"Pro\"");
    EXPECT_EQ(read.slots[1].classId, rack.slots[1].classId);
    EXPECT_TRUE(read.slots[1].bypass);
    EXPECT_EQ(read.slots[1].sc, -1);
    EXPECT_TRUE(read.slots[2].posSet);
    EXPECT_FLOAT_EQ(read.slots[2].y, -7.25f);
    EXPECT_EQ(read.edges.size(), 4u);
    EXPECT_EQ(read.channels[2].label, "Drums");
    EXPECT_TRUE(read.channels[2].solo);
    EXPECT_FLOAT_EQ(read.channels[2].gainDb, -3.5f);
    EXPECT_TRUE(read.channels[5].mute && read.channels[5].bypass);
    EXPECT_TRUE(read.masterInSet && read.masterOutSet);
    EXPECT_FLOAT_EQ(read.masterOutX, 900.0f);
}

// Calling rfind(prefix, 0) == 0 tests whether the text starts with the prefix. The check pins the
// member order: an empty class id is written as 32 zeros, a slot without a position writes 0,0
// with "pos" false, and channel 1 defaults to "CH 1" on bus 0.
TEST(Rack, WrittenMembersFollowTheFixedOrderAndOmissions) {
    zel::Rack rack;
    rack.insertPluginSlot(-1, "p", "n", "v", {});
    const std::string text = zel::writeRack(rack);
    EXPECT_EQ(text.rfind("{\"slots\":[{\"path\":\"p\",\"name\":\"n\",\"vendor\":\"v\",\"cid\":\"" +
                             std::string(32, '0') + "\",\"bypass\":false,\"x\":0,\"y\":0,\"pos\":false}],\"edges\":[],"
                             "\"mixer\":{\"channels\":[{\"name\":\"CH 1\",\"bus\":0,\"path\":\"\",\"plugin\":\"\",",
                         0),
              0u)
        << text;
    // Optional members are left out, not written as defaults: a plug-in slot has no "builtin", an
    // unset side-chain has no "sc", and an unset master input has no "masterIn".
    EXPECT_EQ(text.find("\"builtin\""), std::string::npos);
    EXPECT_EQ(text.find("\"sc\""), std::string::npos);
    EXPECT_NE(text.find("\"masterInSet\":false,\"masterOutSet\":false}"), std::string::npos) << text;
    EXPECT_EQ(text.find("\"masterIn\":"), std::string::npos);
}

// A refused text clears the rack to its reset state; it does not keep what the rack held before.
// The reset state has no slots or edges, eight channels labelled "CH n", and master positions
// unset at -1.
TEST(Rack, ReadRefusesAndLeavesTheResetRack) {
    // This name is one character over the limit, enough to be refused.
    const std::string longName(zel::kMaxRackString + 1, 'a');
    std::string manySlots = "{\"slots\":[";
    // The loop writes kMaxRackSlots + 1 slot objects, one more than allowed.
    for (size_t i = 0; i <= zel::kMaxRackSlots; ++i) manySlots += std::string(i ? "," : "") + "{\"name\":\"n\"}";
    manySlots += "]}";
    // The refused cases are: empty text, text that is not JSON, a top-level array, an object with
    // no "slots", slots of the wrong type, a truncated document, over-long strings in a slot and
    // in a channel, and too many slots.
    const std::string cases[] = {
        "",
        "not json",
        "[]",
        "{}",
        "{\"slots\":{}}",
        "{\"slots\":5}",
        "{\"edges\":[],\"slots\":[{\"name\":",
        "{\"slots\":[{\"name\":\"" + longName + "\"}]}",
        "{\"slots\":[],\"mixer\":{\"channels\":[{\"path\":\"" + longName + "\"}]}}",
        manySlots,
    };
    for (const std::string& text : cases) {
        zel::Rack rack = sampleRack();
        EXPECT_FALSE(zel::readRack(text, rack)) << text.substr(0, 60);
        EXPECT_TRUE(rack.slots.empty());
        EXPECT_TRUE(rack.edges.empty());
        ASSERT_EQ(rack.channels.size(), 8u);
        EXPECT_EQ(rack.channels[2].label, "CH 3");
        EXPECT_FALSE(rack.masterInSet);
        EXPECT_EQ(rack.masterInX, -1.0f);
    }
}

// Malformed members are skipped or replaced by defaults instead of failing the whole read.
TEST(Rack, ReadAcceptsLenientInput) {
    zel::Rack rack;
    ASSERT_TRUE(zel::readRack("{\"slots\":[]}", rack));
    EXPECT_TRUE(rack.slots.empty());
    EXPECT_EQ(rack.channels.size(), 8u);
    EXPECT_FALSE(rack.masterInSet || rack.masterOutSet);

    // Of the five slot entries, the one with only a path and the bare number 7 are dropped, which
    // leaves a, b and c. Channels past the eighth are ignored. "masterPos" being a number does not
    // stop "masterIn" from being read.
    const std::string text =
        "{\"slots\":[{\"name\":\"a\",\"x\":-1,\"y\":5},{\"path\":\"dropped\"},"
        "{\"name\":\"b\",\"x\":3,\"pos\":0,\"cid\":\"00112233445566778899aabbccddeeff\",\"sc\":1e300,\"builtin\":-1e300},"
        "{\"name\":\"c\",\"cid\":\"0011zz33445566778899AABBCCDDEEFF\",\"bypass\":1,\"param\":\"x\"},7],"
        "\"mixer\":{\"channels\":[{},{},{},{\"bus\":12,\"mute\":1,\"solo\":true},{\"bus\":-1,\"name\":\"\"},"
        "{},{},{},{\"name\":\"ninth\"}]},"
        "\"masterPos\":1,\"masterOutSet\":false,\"masterIn\":[4,5],\"masterOut\":[1],"
        "\"edges\":[{\"from\":-1,\"to\":0},{\"from\":\"0\",\"to\":1},{\"from\":0.9,\"to\":-2}]}";
    ASSERT_TRUE(zel::readRack(text, rack));
    ASSERT_EQ(rack.slots.size(), 3u);
    // With no "pos" member, the presence of x and y marks the position as set; for slot b, an
    // explicit "pos": 0 wins over its x.
    EXPECT_TRUE(rack.slots[0].posSet);   // x = -1, y = 5
    EXPECT_FALSE(rack.slots[1].posSet);  // "pos": 0
    EXPECT_EQ(rack.slots[1].classId[15], 0xFF);
    // Numbers outside the int32 range saturate at INT32_MAX and INT32_MIN instead of wrapping.
    EXPECT_EQ(rack.slots[1].sc, 2147483647);
    EXPECT_EQ(rack.slots[1].builtin, -2147483647 - 1);
    EXPECT_EQ(rack.slots[2].classId[0], 0x00);  // stops at the first pair that is not hexadecimal
    EXPECT_EQ(rack.slots[2].classId[2], 0x00);
    EXPECT_FALSE(rack.slots[2].bypass);  // a number is not a bool
    // A param that is not a number stays at the default of -1.
    EXPECT_EQ(rack.slots[2].param, -1.0f);
    // Bus 12 is out of range, so channel 3 keeps its default bus 3. Its mute of 1 is not a bool
    // and is ignored, while solo true is taken.
    EXPECT_EQ(rack.channels[3].bus, 3);
    EXPECT_FALSE(rack.channels[3].mute);
    EXPECT_TRUE(rack.channels[3].solo);
    // Bus -1 is accepted. An empty name keeps the default label, and the ninth channel leaves
    // channel 7 untouched.
    EXPECT_EQ(rack.channels[4].bus, -1);
    EXPECT_EQ(rack.channels[4].label, "CH 5");
    EXPECT_EQ(rack.channels[7].label, "CH 8");
    // A two-element "masterIn" sets the input position. The one-element "masterOut" does not, so
    // masterOutX stays at -1.
    EXPECT_TRUE(rack.masterInSet);
    EXPECT_FALSE(rack.masterOutSet);
    EXPECT_EQ(rack.masterInY, 5.0f);
    EXPECT_EQ(rack.masterOutX, -1.0f);
    // The edge whose "from" is the string "0" is dropped. The third edge's 0.9 is truncated to 0
    // and kept.
    ASSERT_EQ(rack.edges.size(), 2u);
    EXPECT_EQ(rack.edges[1].from, 0);  // truncated
}

// Index -1 and index 99 both append. Index 1 inserts between the two built-ins, and kind 3 is
// refused, which leaves [built-in 1, plug-in, built-in 2].
TEST(Rack, EditingOperations) {
    zel::Rack rack;
    rack.insertBuiltinSlot(-1, 1);
    rack.insertBuiltinSlot(99, 2);
    rack.insertPluginSlot(1, "p", "P", "v", {});
    rack.insertBuiltinSlot(0, 3);  // not a built-in kind
    ASSERT_EQ(rack.slots.size(), 3u);
    EXPECT_EQ(rack.slots[0].name, "增益");
    EXPECT_EQ(rack.slots[0].vendor, "ZEL");
    EXPECT_EQ(rack.slots[1].param, -1.0f);
    EXPECT_EQ(rack.slots[2].name, "声像");
    // Moving slot 0 to index 2 gives [plug-in, built-in 2, built-in 1].
    rack.moveSlot(0, 2);
    EXPECT_EQ(rack.slots[2].builtin, 1);
    // An out-of-range index is ignored; removing slot 0 then drops the plug-in.
    rack.removeSlot(5);
    rack.removeSlot(0);
    EXPECT_EQ(rack.slots.size(), 2u);

    EXPECT_FALSE(rack.channelsOffDefaults());
    // Any channel index above 7 resolves to channel 7, so this sets a non-default value on the
    // last channel.
    rack.channel(42).mute = true;  // clamped to 7
    EXPECT_TRUE(rack.channels[7].mute);
    EXPECT_TRUE(rack.channelsOffDefaults());
    rack.setChannelLabel(7, "");
    EXPECT_EQ(rack.channels[7].label, "CH 8");
    rack.setChannelPlugin(1, "x", "X", "V", {});
    rack.setChannelStrip(1, 0, 0, false, false, true);
    // Clearing the channel's plug-in also clears the bypass that the strip had set.
    rack.clearChannelPlugin(1);
    EXPECT_TRUE(rack.channels[1].path.empty());
    EXPECT_FALSE(rack.channels[1].bypass);
    rack.resetChannels();
    EXPECT_FALSE(rack.channelsOffDefaults());
}

// Each test gets its own temporary folder named after it, removed before and after the test. The
// rack path sits in a "ZELAnalyzer" subfolder that SetUp never creates.
class RackFile : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("zel_rack_test_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(folder_);
        path_ = (folder_ / "ZELAnalyzer" / "rack.json").string();
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    // readFile's result is not checked; the test compares whatever text comes back.
    std::string read() {
        std::string text;
        zel::readFile(path_, text);
        return text;
    }
    std::filesystem::path folder_;
    std::string path_;
};

// Only the outer folder exists here, so saveRackFile must create the "ZELAnalyzer" subfolder
// itself.
TEST_F(RackFile, SaveCreatesTheFolderAndLoadCopiesOnlyAcceptedFiles) {
    std::filesystem::create_directories(folder_);
    zel::Rack rack = sampleRack();
    rack.filePath = path_;
    ASSERT_TRUE(zel::saveRackFile(rack));
    EXPECT_EQ(read(), zel::writeRack(rack));

    zel::Rack loaded;
    loaded.filePath = path_;
    ASSERT_TRUE(zel::loadRackFile(loaded));
    EXPECT_EQ(zel::writeRack(loaded), zel::writeRack(rack));

    // A corrupt or oversized file leaves the rack as it was.
    for (const std::string& bad : {std::string("{\"slots\":[{\"name\":"), std::string(zel::kMaxRackFileBytes + 1, ' ')}) {
        // Unlike readRack, a failed loadRackFile keeps the rack's previous contents. Both a
        // truncated document and a file one byte over kMaxRackFileBytes are refused.
        ASSERT_TRUE(zel::writeFileReplacing(path_, bad));
        zel::Rack kept = sampleRack();
        kept.filePath = path_;
        EXPECT_FALSE(zel::loadRackFile(kept));
        EXPECT_EQ(kept.slots.size(), 3u);
    }
}

// Saving a rack with no slots is refused while the saved file has slots. Once the saved file has
// none, the save goes through.
TEST_F(RackFile, AnEmptyRackNeverReplacesSavedSlots) {
    std::filesystem::create_directories(folder_ / "ZELAnalyzer");
    zel::Rack full = sampleRack();
    full.filePath = path_;
    ASSERT_TRUE(zel::saveRackFile(full));
    zel::Rack empty;
    empty.filePath = path_;
    EXPECT_FALSE(zel::saveRackFile(empty));
    EXPECT_EQ(read(), zel::writeRack(full));

    ASSERT_TRUE(zel::writeFileReplacing(path_, "{\"slots\":[]}"));
    EXPECT_TRUE(zel::saveRackFile(empty));
    EXPECT_EQ(read(), zel::writeRack(empty));
}

TEST_F(RackFile, AnInterruptedWriteLeavesThePreviousFile) {
    std::filesystem::create_directories(folder_ / "ZELAnalyzer");
    zel::Rack rack = sampleRack();
    rack.filePath = path_;
    ASSERT_TRUE(zel::saveRackFile(rack));
    const std::string before = read();

    // A write that cannot complete (its temporary file cannot be made) fails
    // and the saved file stays whole.
    std::filesystem::create_directories(path_ + ".tmp");
    zel::Rack changed = rack;
    changed.removeSlot(0);
    EXPECT_FALSE(zel::saveRackFile(changed));
    EXPECT_EQ(read(), before);
    std::filesystem::remove_all(path_ + ".tmp");

    // A temporary file left behind by a crash mid-write is ignored and replaced.
    std::ofstream(path_ + ".tmp") << "{\"slots\":[{\"na";
    zel::Rack loaded;
    loaded.filePath = path_;
    // Loading reads only rack.json and ignores the partial .tmp beside it; the next save
    // overwrites that file.
    ASSERT_TRUE(zel::loadRackFile(loaded));
    EXPECT_EQ(zel::writeRack(loaded), before);
    EXPECT_TRUE(zel::saveRackFile(changed));
    EXPECT_EQ(read(), zel::writeRack(changed));
}
