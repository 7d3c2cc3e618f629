// The mixer tools on the session's shared mixer: reading it, setting a
// channel (gain clamp, pan texts, flags, label, reset), the rack following,
// and the summed audio reflecting the change.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "assistant/mixer_tools.h"
#include "tests/assistant_tools/tool_harness.h"

using tooltest::call;
using tooltest::errorOf;
using tooltest::number;

namespace {

// Every test starts and ends from a reset primary context. SetUp also makes that context the
// summing instance, which is what the single-instance expectations below rely on.
class MixerTools : public ::testing::Test {
protected:
    void SetUp() override {
        tooltest::reset(ctx);
        zel::becomeSummingInstance(ctx);
    }
    void TearDown() override { tooltest::reset(ctx); }
    zel::InstanceContext& ctx = tooltest::primary();
};

// No bounds check is made; k must index an existing channel in the reply.
const zel::JsonValue& channelOf(const zel::JsonValue& mixer, int k) { return mixer.find("channels")->items[k]; }

// Left output of the summing mixer with `value` on bus k only.
float summed(zel::Mixer& mixer, int k, float value) {
    constexpr int kFrames = 64;
    // Eight buses of 64 frames, all silent except bus k, which carries the constant.
    std::vector<std::vector<float>> buses(8, std::vector<float>(kFrames, 0.0f));
    buses[static_cast<size_t>(k)].assign(kFrames, value);
    const float* in[8];
    for (int i = 0; i < 8; ++i) in[i] = buses[static_cast<size_t>(i)].data();
    std::vector<float> outL(kFrames), outR(kFrames);
    EXPECT_TRUE(mixer.processMixerSum(in, nullptr, 8, outL.data(), outR.data(), kFrames));
    // Only the final frame of the block's left output is returned.
    return outL[kFrames - 1];
}

}  // namespace

TEST_F(MixerTools, ReadsTheMixerOfASingleInstance) {
    const zel::JsonValue mixer = call(&ctx, "get_mixer");
    EXPECT_EQ(number(mixer, "channelCount"), 8.0);
    EXPECT_FALSE(zel::boolMember(mixer, "active", true));
    ASSERT_EQ(mixer.find("channels")->items.size(), 8u);
    // With no audio, the meters read -120 dB. The default label is numbered from 1, so channel 2
    // is "CH 3".
    EXPECT_EQ(zel::writeJson(channelOf(mixer, 2)),
              R"({"channel":2,"label":"CH 3","bus":2,"busName":"I1","bypass":false,"gainDb":0,"pan":"C",)"
              R"("panValue":0,"mute":false,"solo":false,"inDb":-120,"outDb":-120,"owner":"none"})");
    EXPECT_EQ(zel::stringMember(channelOf(mixer, 0), "busName", ""), "A");
    EXPECT_EQ(zel::stringMember(channelOf(mixer, 1), "busName", ""), "S");
    const zel::JsonValue& self = *mixer.find("thisInstance");
    EXPECT_EQ(zel::stringMember(self, "mode", ""), "all buses (single instance: its 8 input buses are 8 channels)");
    EXPECT_EQ(number(self, "busMode"), 0.0);
    EXPECT_EQ(number(self, "instances"), 1.0);
    EXPECT_EQ(zel::stringMember(mixer, "routing", "").rfind("stereo input bus k -> channel k plug-in", 0), 0u);
    // Without an instance context the tool answers with an error instead of a mixer.
    EXPECT_EQ(errorOf(call(nullptr, "get_mixer")), "no plug-in instance is active");
}

TEST_F(MixerTools, SetChannelRoundTripsAndReachesTheAudio) {
    // The pan text " l 30 " is trimmed and read case-insensitively, giving L30 and -30. "name"
    // sets the label.
    const zel::JsonValue set = call(&ctx, "set_channel", R"({"channel":1,"gainDb":-6,"pan":" l 30 ","name":"Kick"})");
    EXPECT_EQ(zel::writeJson(set),
              R"({"channel":1,"label":"Kick","bus":1,"busName":"S","bypass":false,"gainDb":-6,"pan":"L30",)"
              R"("panValue":-30,"mute":false,"solo":false,"inDb":-120,"outDb":-120,"owner":"none","changed":true})");
    zel::JsonValue got = channelOf(call(&ctx, "get_mixer"), 1);
    got.members.push_back({"changed", zel::JsonValue(true)});
    // Adding "changed" to the channel that get_mixer reports reproduces the set_channel reply
    // exactly.
    EXPECT_EQ(zel::writeJson(got), zel::writeJson(set));
    // The mixer reports itself active once a channel has been changed.
    EXPECT_TRUE(zel::boolMember(call(&ctx, "get_mixer"), "active", false));

    // Pan L30 keeps the left side; the gain is -6 dB on it.
    EXPECT_NEAR(20.0 * std::log10(summed(*ctx.mixer, 1, 0.5f) / 0.5f), -6.0, 1e-4);
    // The meter snapshot is refreshed so that get_mixer shows the block just summed.
    ctx.mixer->refreshSnapshotNow();
    const zel::JsonValue metered = channelOf(call(&ctx, "get_mixer"), 1);
    // 20·log10(0.5) ≈ -6.02 dB in, and about -12.04 dB out after the -6 dB gain.
    EXPECT_NEAR(number(metered, "inDb"), 20.0 * std::log10(0.5), 1e-4);
    EXPECT_NEAR(number(metered, "outDb"), 20.0 * std::log10(0.5) - 6.0, 1e-4);
    // An untouched centre-panned channel passes 0.5 to the left output unchanged.
    EXPECT_NEAR(summed(*ctx.mixer, 2, 0.5f), 0.5f, 1e-6);

    // The rack and its file follow.
    {
        // The rack is read under the document lock.
        std::lock_guard<std::recursive_mutex> document(ctx.documentLock);
        const zel::RackChannel& c = ctx.rack.channel(1);
        EXPECT_EQ(c.label, "Kick");
        EXPECT_FLOAT_EQ(c.gainDb, -6.0f);
        EXPECT_FLOAT_EQ(c.pan, -30.0f);
    }
    // The saved world state carries the new label next to its bus number.
    EXPECT_NE(tooltest::worldState(ctx).find(R"("name":"Kick","bus":1)"), std::string::npos);

    call(&ctx, "set_channel", R"({"channel":1,"mute":true})");
    EXPECT_EQ(summed(*ctx.mixer, 1, 0.5f), 0.0f);
}

TEST_F(MixerTools, GainClampPanTextsFlagsLabelReset) {
    EXPECT_EQ(number(call(&ctx, "set_channel", R"({"channel":0,"gainDb":40})"), "gainDb"), 24.0);
    // When both "gainDb" and "gain" are given, the value of "gain" is the one applied.
    EXPECT_EQ(number(call(&ctx, "set_channel", R"({"channel":0,"gainDb":-3,"gain":-6})"), "gainDb"), -6.0);
    // Gain is clamped to ±24 dB in both directions.
    EXPECT_EQ(number(call(&ctx, "set_channel", R"({"channel":0,"gainDb":-1e6})"), "gainDb"), -24.0);
    for (const char* centre : {"\"Centre\"", "\"CENTER\"", "\"c\"", "\"0\"", "\"center\""}) {
        // Pan is moved off centre first, so each spelling must actively bring it back to "C".
        call(&ctx, "set_channel", R"({"channel":3,"pan":"R40"})");
        const zel::JsonValue r = call(&ctx, "set_channel", std::string(R"({"channel":3,"pan":)") + centre + "}");
        EXPECT_EQ(zel::stringMember(r, "pan", ""), "C") << centre;
    }
    struct PanCase {
        const char* pan;
        const char* text;
        double value;
    } pans[] = {{"0.4", "C", 0.4},        {"0.5", "R1", 0.5},       {"-99.6", "L100", -99.6},
                {"\"r 20\"", "R20", 20},  {"\"-15\"", "L15", -15}, {"\"L300\"", "L100", -100},
                {"250", "R100", 100}};
    for (const PanCase& p : pans) {
        const zel::JsonValue r = call(&ctx, "set_channel", std::string(R"({"channel":3,"pan":)") + p.pan + "}");
        EXPECT_EQ(zel::stringMember(r, "pan", ""), p.text) << p.pan;
        EXPECT_NEAR(number(r, "panValue"), p.value, 1e-9) << p.pan;
    }
    // A fractional channel is truncated (2.9 becomes 2), and numbers are accepted as flags.
    const zel::JsonValue muted = call(&ctx, "set_channel", R"({"channel":2.9,"mute":true,"solo":1,"bypass":0})");
    EXPECT_EQ(number(muted, "channel"), 2.0);
    EXPECT_TRUE(zel::boolMember(muted, "mute", false));
    EXPECT_TRUE(zel::boolMember(muted, "solo", false));
    // With "name" empty and "label" given, the label becomes "Bass".
    EXPECT_EQ(zel::stringMember(call(&ctx, "set_channel", R"({"channel":2,"name":"","label":"Bass"})"), "label", ""),
              "Bass");
    // Labels are capped at 64 bytes, never inside a character.
    const std::string cjk = "\xE4\xBA\xBA\xE5\xA3\xB0";  // two 3-byte characters
    struct LabelCase {
        std::string name;
        std::string label;
    } labels[] = {
        {std::string(64, 'a'), std::string(64, 'a')},
        {std::string(200, 'b'), std::string(64, 'b')},
        {std::string(63, 'c') + cjk, std::string(63, 'c')},
        {std::string(61, 'd') + cjk, std::string(61, 'd') + cjk.substr(0, 3)},
    };
    for (const LabelCase& l : labels) {
        zel::JsonValue args = zel::JsonValue::object();
        zel::setMember(args, "channel", 5);
        zel::setMember(args, "name", l.name);
        EXPECT_EQ(zel::stringMember(call(&ctx, "set_channel", zel::writeJson(args)), "label", ""), l.label)
            << l.name.size() << " bytes";
    }
    call(&ctx, "set_channel", R"({"channel":2,"gainDb":5,"pan":-20,"bypass":true})");
    // Reset restores gain, pan and bypass to their defaults but keeps the label "Bass".
    const zel::JsonValue reset = call(&ctx, "set_channel", R"({"channel":2,"reset":1})");
    EXPECT_EQ(zel::writeJson(reset),
              R"({"channel":2,"label":"Bass","bus":2,"busName":"I1","bypass":false,"gainDb":0,"pan":"C",)"
              R"("panValue":0,"mute":false,"solo":false,"inDb":-120,"outDb":-120,"owner":"none","changed":true})");
}

TEST_F(MixerTools, PanTextReader) {
    double pan = 7.0;
    // Empty, non-numeric, infinite, NaN and overflowing texts are all rejected, and a failed read
    // leaves pan at 7.0.
    for (const char* bad : {"", "  ", "left", "Linf", "nan", "R", "inf", "-infinity", "0x1p99999"})
        EXPECT_FALSE(zel::readPanText(bad, pan)) << bad;
    EXPECT_EQ(pan, 7.0);
    ASSERT_TRUE(zel::readPanText("\tl 30 ", pan));
    EXPECT_EQ(pan, -30.0);
}

TEST_F(MixerTools, MeterFloor) {
    // 20·log10(1e-6) is exactly -120, the floor reported for silence, so the reading must not fall
    // below it.
    summed(*ctx.mixer, 4, 1e-6f);
    summed(*ctx.mixer, 4, 1e-6f);
    ctx.mixer->refreshSnapshotNow();
    EXPECT_EQ(number(channelOf(call(&ctx, "get_mixer"), 4), "inDb"), -120.0);
    summed(*ctx.mixer, 4, 1.0f);
    ctx.mixer->refreshSnapshotNow();
    // A full-scale constant of 1.0 reads 0 dB.
    EXPECT_EQ(number(channelOf(call(&ctx, "get_mixer"), 4), "inDb"), 0.0);
}

TEST_F(MixerTools, OwnersAcrossInstances) {
    tooltest::MoreContexts more;
    zel::InstanceContext* second = more.add();
    const zel::JsonValue mixer = call(second, "get_mixer");
    // Ownership is reported relative to the querying instance: "this" for its own channel, "other"
    // for another instance's, and "none" for a free channel.
    EXPECT_EQ(zel::stringMember(channelOf(mixer, ctx.channel.load()), "owner", ""), "other");
    EXPECT_EQ(zel::stringMember(channelOf(mixer, second->channel.load()), "owner", ""), "this");
    EXPECT_EQ(zel::stringMember(channelOf(mixer, 6), "owner", ""), "none");
    const zel::JsonValue& self = *mixer.find("thisInstance");
    // With two instances, the mode switches from all buses to one channel per instance.
    EXPECT_EQ(zel::stringMember(self, "mode", ""), "one track (this instance renders its own channel)");
    EXPECT_EQ(number(self, "instances"), 2.0);
    // The shared mixer is edited directly, whichever instance renders the channel.
    call(second, "set_channel", R"({"channel":0,"gainDb":-12})");
    ctx.mixer->refreshSnapshotNow();
    EXPECT_EQ(number(channelOf(call(&ctx, "get_mixer"), 0), "gainDb"), -12.0);
}
