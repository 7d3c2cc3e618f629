// The processor's ARA side: its entry point binds it to a document, and in
// the playback renderer role it plays its regions in place of its input,
// while the editor roles leave the input as it is.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "assistant/arrangement_tools.h"
#include "base/json.h"
#include "shell/analyzer_processor.h"
#include "tests/ara/fake_ara_host.h"
#include "vst3/ara.h"

namespace {

using namespace ARA;

struct Played {
    std::vector<float> left, right;
};

// Binds a new processor in `roles`, activates it and plays `frames` frames
// from project position `at` with a constant input of 0.25.
Played playThroughProcessor(aratest::Document& doc, ARAPlaybackRegionRef region, std::int32_t roles, int at,
                            int frames) {
    auto* processor = new zel::AnalyzerProcessor();
    void* obj = nullptr;
    EXPECT_EQ(processor->queryInterface(ARA::IPlugInEntryPoint2::iid, &obj), vst3::kResultOk);
    auto* entry = static_cast<ARA::IPlugInEntryPoint2*>(obj);
    const ARAPlugInExtensionInstance* ext = entry->bindToDocumentControllerWithRoles(doc.ref(), 7, roles);
    EXPECT_NE(ext, nullptr);
    if (ext != nullptr && ext->playbackRendererInterface != nullptr)
        ext->playbackRendererInterface->addPlaybackRegion(ext->playbackRendererRef, region);
    vst3::ProcessSetup setup{vst3::kOffline, vst3::kSample32, frames, 48000.0};
    processor->setupProcessing(&setup);
    processor->setActive(1);
    processor->setProcessing(1);

    std::vector<float> inL(static_cast<std::size_t>(frames), 0.25f), inR = inL;
    Played out{std::vector<float>(static_cast<std::size_t>(frames)), std::vector<float>(static_cast<std::size_t>(frames))};
    float* inPointers[2] = {inL.data(), inR.data()};
    float* outPointers[2] = {out.left.data(), out.right.data()};
    vst3::AudioBusBuffers inBus{};
    inBus.numChannels = 2;
    inBus.channelBuffers32 = inPointers;
    vst3::AudioBusBuffers outBus{};
    outBus.numChannels = 2;
    outBus.channelBuffers32 = outPointers;
    vst3::ProcessContext context{};
    context.sampleRate = 48000.0;
    context.projectTimeSamples = at;
    vst3::ProcessData data{};
    data.processMode = vst3::kOffline;  // the block waits for the region's audio to be read
    data.symbolicSampleSize = vst3::kSample32;
    data.numSamples = frames;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    data.processContext = &context;
    EXPECT_EQ(processor->process(&data), vst3::kResultOk);

    processor->setProcessing(0);
    processor->setActive(0);
    processor->terminate();
    processor->release();  // the component goes first; the entry point outlives it
    entry->release();
    return out;
}

TEST(AraProcessor, PlaybackRendererPlaysItsRegionsEditorRolesPassTheInput) {
    aratest::FakeHost host;
    aratest::HostSource* sine = aratest::addSine(host, "sine", 1.0, 48000.0, 1000.0, -20.0);
    aratest::Document doc(host, "doc");
    doc.begin();
    ARAAudioSourceRef source = doc.addSource(sine);
    ARAPlaybackRegionRef region = doc.addRegion(doc.addModification(source, "mod"), 0.5, 1.0, "region");
    doc.end();

    // The region starts at 0.5 s: the block from 0.5 s - 100 frames on holds
    // silence, then the region's first samples.
    const int at = 24000 - 100;
    Played rendered = playThroughProcessor(doc, region, kARAPlaybackRendererRole, at, 512);
    for (int i = 0; i < 512; ++i) {
        const float expected = i < 100 ? 0.0f : sine->channels[0][static_cast<std::size_t>(i - 100)];
        ASSERT_EQ(rendered.left[static_cast<std::size_t>(i)], expected) << i;
        ASSERT_EQ(rendered.right[static_cast<std::size_t>(i)], expected) << i;
    }
    Played passed = playThroughProcessor(doc, region, kARAEditorRendererRole | kARAEditorViewRole, at, 512);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(passed.left[static_cast<std::size_t>(i)], 0.25f) << i;

    doc.begin();
    doc.dc().destroyPlaybackRegion(doc.ref(), region);
    doc.destroySource(source);
    doc.end();
    doc.destroy();
    EXPECT_EQ(host.readersCreated, host.readersDestroyed);
}

// get_arrangement and analyze_arrangement number sources by their place in
// the list, and a region's "source" names that place even after an earlier
// source is destroyed (its stored index no longer matches its place).
TEST(AraProcessor, ArrangementToolsUseOneSourceNumbering) {
    aratest::FakeHost host;
    aratest::HostSource* a = aratest::addSine(host, "A", 1.0, 48000.0, 1000.0, -40.0);
    aratest::HostSource* b = aratest::addSine(host, "B", 1.0, 48000.0, 1000.0, -30.0);
    aratest::HostSource* c = aratest::addSine(host, "C", 1.0, 48000.0, 1000.0, -10.0);
    aratest::Document doc(host, "doc");
    doc.begin();
    ARAAudioSourceRef ra = doc.addSource(a);
    ARAAudioSourceRef rb = doc.addSource(b);
    ARAAudioSourceRef rc = doc.addSource(c);
    ARAAudioModificationRef ma = doc.addModification(ra, "a");
    doc.addRegion(ma, 0.0, 1.0, "on A");
    doc.addRegion(doc.addModification(rc, "c"), 1.0, 1.0, "on C");
    doc.addRegion(doc.addModification(rb, "b"), 2.0, 1.0, "on B");
    doc.destroySource(ra);
    doc.end();

    const zel::JsonValue arrangement = zel::parseJson(zel::getArrangementTool());
    const zel::JsonValue* sources = arrangement.find("sources");
    const zel::JsonValue* regions = arrangement.find("regions");
    ASSERT_TRUE(sources != nullptr && regions != nullptr);
    ASSERT_EQ(sources->items.size(), 2u);
    ASSERT_EQ(regions->items.size(), 3u);
    const zel::JsonValue measured = zel::parseJson(zel::analyzeArrangementTool(zel::JsonValue::object()));
    const zel::JsonValue* levels = measured.find("sources");
    ASSERT_TRUE(levels != nullptr);
    struct Expected {
        const char* region;
        int source;
        const char* name;
        double peakDbfs;
    } expected[] = {{"on A", -1, "", 0.0}, {"on C", 1, "C", -10.0}, {"on B", 0, "B", -30.0}};
    for (std::size_t i = 0; i < 3; ++i) {
        const zel::JsonValue& region = regions->items[i];
        SCOPED_TRACE(expected[i].region);
        EXPECT_EQ(zel::stringMember(region, "name", ""), expected[i].region);
        const zel::JsonValue* source = region.find("source");
        ASSERT_TRUE(source != nullptr && source->isNumber());
        ASSERT_EQ(static_cast<int>(source->number), expected[i].source);
        if (expected[i].source < 0) continue;
        const auto at = static_cast<std::size_t>(expected[i].source);
        EXPECT_EQ(zel::stringMember(sources->items[at], "name", ""), expected[i].name);
        EXPECT_EQ(static_cast<int>(sources->items[at].find("index")->number), expected[i].source);
        // Measuring by the region's source reads that source's audio.
        EXPECT_EQ(zel::stringMember(levels->items[at], "name", ""), expected[i].name);
        EXPECT_NEAR(levels->items[at].find("peakDbfs")->number, expected[i].peakDbfs, 0.01);
    }
    doc.destroy();
}

}  // namespace
