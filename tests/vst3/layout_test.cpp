// Record layouts, interface slot order and ID bytes of the VST 3 declarations,
// checked against the published 64-bit Windows binary interface.
#include "vst3/vst3.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

using namespace vst3;

#if defined(_WIN64)
#define CHECK_LAYOUT(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)

static_assert(sizeof(PFactoryInfo) == 452);
CHECK_LAYOUT(PFactoryInfo, url, 64);
CHECK_LAYOUT(PFactoryInfo, email, 320);
CHECK_LAYOUT(PFactoryInfo, flags, 448);

static_assert(sizeof(PClassInfo) == 116);
CHECK_LAYOUT(PClassInfo, cardinality, 16);
CHECK_LAYOUT(PClassInfo, category, 20);
CHECK_LAYOUT(PClassInfo, name, 52);

static_assert(sizeof(PClassInfo2) == 440);
CHECK_LAYOUT(PClassInfo2, classFlags, 116);
CHECK_LAYOUT(PClassInfo2, subCategories, 120);
CHECK_LAYOUT(PClassInfo2, vendor, 248);
CHECK_LAYOUT(PClassInfo2, version, 312);
CHECK_LAYOUT(PClassInfo2, sdkVersion, 376);

static_assert(sizeof(PClassInfoW) == 696);
CHECK_LAYOUT(PClassInfoW, name, 52);
CHECK_LAYOUT(PClassInfoW, classFlags, 180);
CHECK_LAYOUT(PClassInfoW, subCategories, 184);
CHECK_LAYOUT(PClassInfoW, vendor, 312);
CHECK_LAYOUT(PClassInfoW, version, 440);
CHECK_LAYOUT(PClassInfoW, sdkVersion, 568);

static_assert(sizeof(BusInfo) == 276);
CHECK_LAYOUT(BusInfo, direction, 4);
CHECK_LAYOUT(BusInfo, channelCount, 8);
CHECK_LAYOUT(BusInfo, name, 12);
CHECK_LAYOUT(BusInfo, busType, 268);
CHECK_LAYOUT(BusInfo, flags, 272);

static_assert(sizeof(RoutingInfo) == 12);
CHECK_LAYOUT(RoutingInfo, channel, 8);

static_assert(sizeof(ProcessSetup) == 24);
CHECK_LAYOUT(ProcessSetup, symbolicSampleSize, 4);
CHECK_LAYOUT(ProcessSetup, maxSamplesPerBlock, 8);
CHECK_LAYOUT(ProcessSetup, sampleRate, 16);

static_assert(sizeof(AudioBusBuffers) == 24);
CHECK_LAYOUT(AudioBusBuffers, silenceFlags, 8);
CHECK_LAYOUT(AudioBusBuffers, channelBuffers32, 16);
CHECK_LAYOUT(AudioBusBuffers, channelBuffers64, 16);

static_assert(sizeof(ProcessData) == 80);
CHECK_LAYOUT(ProcessData, numSamples, 8);
CHECK_LAYOUT(ProcessData, numInputs, 12);
CHECK_LAYOUT(ProcessData, numOutputs, 16);
CHECK_LAYOUT(ProcessData, inputs, 24);
CHECK_LAYOUT(ProcessData, outputs, 32);
CHECK_LAYOUT(ProcessData, inputParameterChanges, 40);
CHECK_LAYOUT(ProcessData, outputParameterChanges, 48);
CHECK_LAYOUT(ProcessData, inputEvents, 56);
CHECK_LAYOUT(ProcessData, outputEvents, 64);
CHECK_LAYOUT(ProcessData, processContext, 72);

static_assert(sizeof(ProcessContext) == 112);
CHECK_LAYOUT(ProcessContext, sampleRate, 8);
CHECK_LAYOUT(ProcessContext, projectTimeSamples, 16);
CHECK_LAYOUT(ProcessContext, systemTime, 24);
CHECK_LAYOUT(ProcessContext, continousTimeSamples, 32);
CHECK_LAYOUT(ProcessContext, projectTimeMusic, 40);
CHECK_LAYOUT(ProcessContext, tempo, 72);
CHECK_LAYOUT(ProcessContext, timeSigNumerator, 80);
CHECK_LAYOUT(ProcessContext, chord, 88);
CHECK_LAYOUT(ProcessContext, smpteOffsetSubframes, 92);
CHECK_LAYOUT(ProcessContext, frameRate, 96);
CHECK_LAYOUT(ProcessContext, samplesToNextClock, 104);

static_assert(sizeof(ParameterInfo) == 792);
CHECK_LAYOUT(ParameterInfo, title, 4);
CHECK_LAYOUT(ParameterInfo, shortTitle, 260);
CHECK_LAYOUT(ParameterInfo, units, 516);
CHECK_LAYOUT(ParameterInfo, stepCount, 772);
CHECK_LAYOUT(ParameterInfo, defaultNormalizedValue, 776);
CHECK_LAYOUT(ParameterInfo, unitId, 784);
CHECK_LAYOUT(ParameterInfo, flags, 788);

static_assert(sizeof(ViewRect) == 16);
CHECK_LAYOUT(ViewRect, bottom, 12);

static_assert(sizeof(Event) == 48);
CHECK_LAYOUT(Event, sampleOffset, 4);
CHECK_LAYOUT(Event, ppqPosition, 8);
CHECK_LAYOUT(Event, flags, 16);
CHECK_LAYOUT(Event, type, 18);
CHECK_LAYOUT(Event, noteOn, 24);
static_assert(sizeof(NoteOnEvent) == 20);
static_assert(sizeof(NoteOffEvent) == 16);
static_assert(sizeof(DataEvent) == 16);
#endif

static_assert(sizeof(String128) == 256);
static_assert(sizeof(TBool) == 1);
static_assert(sizeof(tresult) == 4);
static_assert(SpeakerArr::kStereo == 3);
static_assert(SpeakerArr::kMono == 0x80000);
static_assert(speakerCount(SpeakerArr::kStereo) == 2 && speakerCount(SpeakerArr::k51) == 6);
static_assert(sameId(FUnknown::iid, makeUid(0, 0, 0xC0000000, 0x46)));
static_assert(!sameId(IPluginFactory2::iid, IPluginFactory3::iid));

namespace {

void expectBytes(const Uid& id, std::initializer_list<int> bytes) {
    ASSERT_EQ(bytes.size(), 16u);
    int i = 0;
    for (int b : bytes) {
        EXPECT_EQ(static_cast<unsigned char>(id.bytes[i]), b) << "byte " << i;
        ++i;
    }
}

TEST(Vst3Ids, StoredInComCompatibleByteOrder) {
    expectBytes(FUnknown::iid, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46});
    expectBytes(IComponent::iid, {0x31, 0xFF, 0x31, 0xE8, 0xD5, 0xF2, 0x01, 0x43, 0x92, 0x8E, 0xBB, 0xEE, 0x25, 0x69, 0x78, 0x02});
    expectBytes(IPluginFactory3::iid, {0xAB, 0xA2, 0x55, 0x45, 0x23, 0xC1, 0x57, 0x4E, 0x9B, 0x12, 0x29, 0x10, 0x36, 0x87, 0x89, 0x31});
    expectBytes(IConnectionPoint::iid, {0x6F, 0x15, 0xA4, 0x70, 0x6E, 0x6E, 0x26, 0x40, 0x98, 0x91, 0x48, 0xBF, 0xAA, 0x60, 0xD8, 0xD1});
    expectBytes(ARA::IMainFactory::iid, {0x69, 0x16, 0x2A, 0xDB, 0xFD, 0xFA, 0xA5, 0x42, 0xA8, 0x2F, 0x86, 0x4F, 0x7B, 0x68, 0x72, 0xEA});
    expectBytes(ARA::IPlugInEntryPoint2::iid, {0x13, 0x59, 0x9A, 0xCD, 0xEB, 0xC9, 0xD7, 0x46, 0x96, 0xCA, 0x53, 0xAD, 0xD1, 0xDB, 0x89, 0xF5});
}

TEST(Vst3Ids, SameIdComparesAllSixteenBytes) {
    Uid a = IComponent::iid;
    EXPECT_TRUE(sameId(a, IComponent::iid));
    for (int i = 0; i < 16; ++i) {
        Uid b = a;
        b.bytes[i] ^= 1;
        EXPECT_FALSE(sameId(a, b)) << "byte " << i;
    }
    EXPECT_FALSE(sameId(nullptr, a.bytes));
    EXPECT_FALSE(sameId(a.bytes, nullptr));
}

TEST(Vst3Ids, HexFormIsTheFourWords) {
    char hex[33];
    idToHex(IComponent::iid, hex);
    EXPECT_STREQ(hex, "E831FF31F2D54301928EBBEE25697802");
}

// Slot order: the Nth declared method sits at vtable slot N. Checked through a
// minimal implementation whose methods report their own slot.
struct SlotProbe : IPluginFactory3 {
    tresult VST3_API queryInterface(const char*, void**) override { return 0; }
    uint32 VST3_API addRef() override { return 1; }
    uint32 VST3_API release() override { return 2; }
    tresult VST3_API getFactoryInfo(PFactoryInfo*) override { return 3; }
    int32 VST3_API countClasses() override { return 4; }
    tresult VST3_API getClassInfo(int32, PClassInfo*) override { return 5; }
    tresult VST3_API createInstance(const char*, const char*, void**) override { return 6; }
    tresult VST3_API getClassInfo2(int32, PClassInfo2*) override { return 7; }
    tresult VST3_API getClassInfoUnicode(int32, PClassInfoW*) override { return 8; }
    tresult VST3_API setHostContext(FUnknown*) override { return 9; }
};

TEST(Vst3Layout, FactoryVtableSlotsInDeclarationOrder) {
    SlotProbe probe;
    IPluginFactory3* f = &probe;
    // Call through raw vtable slots, as a foreign caller would.
    using Slot3 = tresult(VST3_API*)(void*, PFactoryInfo*);
    using Slot9 = tresult(VST3_API*)(void*, FUnknown*);
    void** vtable = *reinterpret_cast<void***>(f);
    EXPECT_EQ(reinterpret_cast<Slot3>(vtable[3])(f, nullptr), 3);
    EXPECT_EQ(reinterpret_cast<Slot9>(vtable[9])(f, nullptr), 9);
}

}  // namespace
