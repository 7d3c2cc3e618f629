// The ARA document controller, its readers and the arrangement read API,
// driven by an in-process host.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "analysis/loudness.h"
#include "araplugin/ara_registry.h"
#include "araplugin/arrangement_access.h"
#include "araplugin/arrangement_json.h"
#include "araplugin/entry_objects.h"
#include "araplugin/factory_record.h"
#include "araplugin/playback_binding.h"
#include "araplugin/source_analysis.h"
#include "base/json.h"
#include "tests/ara/fake_ara_host.h"
#include "vst3/ara.h"

namespace {

using namespace ARA;
using aratest::Document;
using aratest::FakeHost;

// The factory record is compared field by field against constants. A content-type count of zero
// with a null list means the factory announces nothing it can analyze.
TEST(AraFactory, RecordHasTheStandardLayoutAndAdvertisesNoContent) {
    const ARAFactory& f = araplugin::araFactory();
    EXPECT_EQ(f.structSize, 128u);
    EXPECT_EQ(f.lowestSupportedApiGeneration, 4);
    EXPECT_EQ(f.highestSupportedApiGeneration, 6);
    EXPECT_STREQ(f.factoryID, "com.zel.analyzer.ara.factory.v1");
    EXPECT_STREQ(f.documentArchiveID, "com.zel.analyzer.ara.document.v1");
    EXPECT_STREQ(f.plugInName, "ZELAnalyzer");
    EXPECT_STREQ(f.manufacturerName, "Corvane Audio");
    EXPECT_STREQ(f.version, "1.0.0");
    EXPECT_EQ(f.compatibleDocumentArchiveIDsCount, 0u);
    EXPECT_EQ(f.analyzeableContentTypesCount, 0u);
    EXPECT_EQ(f.analyzeableContentTypes, nullptr);
    EXPECT_EQ(f.supportsStoringAudioFileChunks, kARAFalse);
    EXPECT_EQ(araplugin::documentControllerInterface().structSize, 440u);
}

TEST(AraEntry, MainFactoryAndEntryPointAnswerTheirIdsOnly) {
    // obj is preset to a non-null dummy, so the later refused request proves the call resets it to
    // nullptr.
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(araplugin::createMainFactory(ARA::IMainFactory::iid, &obj), vst3::kResultOk);
    auto* main = static_cast<ARA::IMainFactory*>(obj);
    EXPECT_EQ(main->getFactory(), &araplugin::araFactory());
    // release returns the remaining reference count, which is 0 for this freshly made object.
    EXPECT_EQ(main->release(), 0u);
    EXPECT_EQ(araplugin::createMainFactory(ARA::IPlugInEntryPoint::iid, &obj), vst3::kNoInterface);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(araplugin::createMainFactory(ARA::IMainFactory::iid, nullptr), vst3::kInvalidArgument);

    auto binding = std::make_shared<araplugin::PlaybackBinding>();
    // Unlike the main factory, the entry point is built around a shared PlaybackBinding. It
    // answers its own id and IPlugInEntryPoint2 but not IMainFactory.
    ASSERT_EQ(araplugin::createEntryPoint(binding, ARA::IPlugInEntryPoint::iid, &obj), vst3::kResultOk);
    auto* entry = static_cast<ARA::IPlugInEntryPoint*>(obj);
    EXPECT_EQ(entry->getFactory(), &araplugin::araFactory());
    void* second = nullptr;
    ASSERT_EQ(entry->queryInterface(ARA::IPlugInEntryPoint2::iid, &second), vst3::kResultOk);
    // The second interface is released before entry, so the final release of entry can report 0.
    static_cast<ARA::IPlugInEntryPoint2*>(second)->release();
    EXPECT_EQ(entry->queryInterface(ARA::IMainFactory::iid, &second), vst3::kNoInterface);
    EXPECT_EQ(entry->release(), 0u);
}

struct SineDocument {
    FakeHost host;
    // The musical context has two tempo entries, at 0 s with quarter 0 and at 2 s with quarter 4,
    // plus one signature with numerator 4. The test below reads these values back.
    aratest::HostContext context{"Song", {{0.0, 0.0}, {2.0, 4.0}}, {{4, 4, 0.0}}, false, -1};
    std::unique_ptr<Document> doc;
    ARAAudioSourceRef source = nullptr;
    ARAPlaybackRegionRef region = nullptr;

    // Builds a 10 s, 48 kHz, 1 kHz sine at -20 dBFS and gives it one region covering all of it.
    // Every change happens between begin and end, one host editing cycle.
    SineDocument() {
        aratest::HostSource* s = aratest::addSine(host, "sine", 10.0, 48000.0, 1000.0, -20.0);
        doc = std::make_unique<Document>(host, "doc");
        doc->begin();
        doc->addContext(&context);
        source = doc->addSource(s);
        region = doc->addRegion(doc->addModification(source, "mod"), 0.0, 10.0, "region");
        doc->end();
    }
    // The region goes first because it hangs on the source's modification, then the source, then
    // the document. This is a method and not the destructor so tests can check what the API
    // reports after the document is gone.
    void teardown() {
        doc->begin();
        doc->dc().destroyPlaybackRegion(doc->ref(), region);
        doc->destroySource(source);
        doc->end();
        doc->destroy();
    }
};

TEST(AraDocument, SineSourceReadsBackAsOneSourceAtMinus20Lufs) {
    SineDocument d;
    araplugin::AraDocumentSnapshot snap;
    ASSERT_TRUE(araplugin::snapshotDocument(snap));
    EXPECT_EQ(snap.documentName, "doc");
    EXPECT_EQ(snap.sourceCount, 1);
    EXPECT_EQ(snap.regionCount, 1);
    EXPECT_DOUBLE_EQ(snap.seconds, 10.0);
    EXPECT_EQ(snap.regions[0].sourceIndex, 0);

    araplugin::SourceAnalysis a;
    std::string note;
    ASSERT_TRUE(araplugin::analyzeSource(0, a, note)) << note;
    EXPECT_NEAR(a.integratedLufs, -20.0, 0.2);
    EXPECT_NEAR(a.correlation, 1.0, 1e-9);
    EXPECT_EQ(a.lufsPerSecond.size(), 10u);
    // Ten per-second values for 10 s of audio. The 97 gated blocks match 400 ms blocks stepped by
    // 100 ms: (10 − 0.4) / 0.1 + 1 = 97.
    EXPECT_EQ(a.gatedBlockCount, 97u);
    // The same figure as the analyzer measures on the whole buffer at once.
    const auto& ch = d.host.sources[0]->channels;
    // This recomputes the blocks from the host's raw channel buffers in one call. A 1e-6 tolerance
    // leaves room for rounding only, not for a dropped or repeated block in the reader's chunked
    // reads.
    zel::LoudnessBlocks whole;
    zel::computeLoudnessBlocks(ch[0].data(), ch[1].data(), ch[0].size(), 48000.0, whole);
    EXPECT_NEAR(a.integratedLufs, zel::integratedLoudness(whole, nullptr), 1e-6);

    araplugin::MusicalContext mc;
    ASSERT_TRUE(araplugin::readMusicalContext(mc));
    EXPECT_EQ(mc.name, "Song");
    ASSERT_EQ(mc.tempos.size(), 2u);
    EXPECT_DOUBLE_EQ(mc.tempos[1].seconds, 2.0);
    EXPECT_DOUBLE_EQ(mc.tempos[1].quarter, 4.0);
    ASSERT_EQ(mc.signatures.size(), 1u);
    EXPECT_EQ(mc.signatures[0].numerator, 4);

    // describeArrangement reports mode "ara" while a document is bound and "capture" once none is,
    // as checked after teardown.
    zel::JsonValue json = zel::parseJson(araplugin::describeArrangement());
    EXPECT_EQ(zel::stringMember(json, "mode", ""), "ara");

    d.teardown();
    // After teardown the fake host's counters show one reader opened and closed, with no reads
    // outside the windows the host allowed. Every read API then returns false and the snapshot is
    // marked unbound.
    EXPECT_EQ(d.host.readersCreated, 1);
    EXPECT_EQ(d.host.readersDestroyed, 1);
    EXPECT_EQ(d.host.readsOutsideAllowed, 0);
    EXPECT_EQ(d.host.contentReadsOutsideAllowed, 0);
    EXPECT_FALSE(araplugin::snapshotDocument(snap));
    EXPECT_FALSE(snap.bound);
    EXPECT_FALSE(araplugin::readMusicalContext(mc));
    EXPECT_EQ(zel::stringMember(zel::parseJson(araplugin::describeArrangement()), "mode", ""), "capture");
}

TEST(AraDocument, EachDocumentKeepsItsOwnInstanceRecord) {
    FakeHost host;
    Document first(host, "first");
    const ARADocumentControllerInstance* firstInstance = first.instance();
    // firstRef is kept so the test can show that creating a second controller leaves the first
    // one's record untouched.
    const ARADocumentControllerRef firstRef = firstInstance->documentControllerRef;
    {
        Document second(host, "second");
        EXPECT_NE(second.instance(), firstInstance);
        EXPECT_EQ(firstInstance->documentControllerRef, firstRef);
        araplugin::AraDocumentSnapshot snap;
        // While the second document exists it is the one the snapshot reads. Once it is destroyed
        // at the end of the scope, no document is current until the first edits again.
        ASSERT_TRUE(araplugin::snapshotDocument(snap));
        EXPECT_EQ(snap.documentName, "second");
    }
    araplugin::AraDocumentSnapshot snap;
    EXPECT_FALSE(araplugin::snapshotDocument(snap));
    first.begin();  // the first becomes current again at its next edit
    ASSERT_TRUE(araplugin::snapshotDocument(snap));
    EXPECT_EQ(snap.documentName, "first");
    first.end();
}

TEST(AraDocument, SourceIndexesStayUniqueAfterDestruction) {
    FakeHost host;
    auto* a = aratest::addSine(host, "A", 0.1, 48000.0, 100.0, -6.0);
    auto* b = aratest::addSine(host, "B", 0.1, 48000.0, 100.0, -6.0);
    auto* c = aratest::addSine(host, "C", 0.1, 48000.0, 100.0, -6.0);
    Document doc(host, "doc");
    doc.begin();
    // A, B and C get indexes 0, 1 and 2. After A is destroyed, adding A again yields index 3, not
    // 0: indexes are never reused, which is why the three remaining sources read 1, 2, 3.
    ARAAudioSourceRef ra = doc.addSource(a);
    doc.addSource(b);
    ARAAudioSourceRef rc = doc.addSource(c);
    doc.destroySource(ra);
    ARAAudioSourceRef rd = doc.addSource(a);
    doc.addRegion(doc.addModification(rc, "c"), 0.0, 0.1, "on C");
    doc.addRegion(doc.addModification(rd, "d"), 0.0, 0.1, "on D");
    // A modification ref the controller never issued (the host's address) still yields a region,
    // but one with no source, so its index and position are -1. Cloning such a ref returns
    // nullptr.
    doc.addRegion(reinterpret_cast<ARAAudioModificationRef>(&host), 0.0, 0.1, "unknown");
    EXPECT_EQ(doc.dc().cloneAudioModification(doc.ref(), reinterpret_cast<ARAAudioModificationRef>(&host), nullptr,
                                              nullptr),
              nullptr);
    doc.end();
    araplugin::AraDocumentSnapshot snap;
    ASSERT_TRUE(araplugin::snapshotDocument(snap));
    ASSERT_EQ(snap.sources.size(), 3u);
    EXPECT_EQ(snap.sources[0].index, 1);
    EXPECT_EQ(snap.sources[1].index, 2);
    EXPECT_EQ(snap.sources[2].index, 3);
    EXPECT_EQ(snap.regions[0].sourceIndex, 2);
    EXPECT_EQ(snap.regions[1].sourceIndex, 3);
    EXPECT_EQ(snap.regions[2].sourceIndex, -1);
    // The tools' numbering: the source's place in the list.
    EXPECT_EQ(snap.regions[0].sourcePosition, 1);
    EXPECT_EQ(snap.regions[1].sourcePosition, 2);
    EXPECT_EQ(snap.regions[2].sourcePosition, -1);
    doc.destroy();
    // Equal counters show that destroying the document releases every host reader it opened.
    EXPECT_EQ(host.readersCreated, host.readersDestroyed);
}

TEST(AraDocument, ReadsHonourTheEnableFlagAndSourceDestruction) {
    FakeHost host;
    auto* s = aratest::addSine(host, "s", 1.0, 48000.0, 440.0, -6.0);
    Document doc(host, "doc");
    doc.begin();
    // The second argument adds the source with sample access disabled, so opening a reader must
    // fail with the refusal note and create no host reader.
    ARAAudioSourceRef src = doc.addSource(s, false);
    doc.end();
    std::string note;
    araplugin::SourceReader reader;
    EXPECT_FALSE(reader.open(0, note));
    EXPECT_EQ(note, araplugin::kReaderRefusedNote);
    EXPECT_EQ(host.readersCreated, 0);

    doc.enable(src, true);
    ASSERT_TRUE(reader.open(0, note)) << note;
    std::vector<float> l(512), r(512);
    EXPECT_TRUE(reader.read(0, 512, l.data(), r.data()));
    // Disabling access destroys the host reader at once, so the next read on the already open
    // SourceReader fails.
    doc.enable(src, false);
    EXPECT_FALSE(reader.read(0, 512, l.data(), r.data()));
    EXPECT_EQ(host.readersDestroyed, 1);

    doc.enable(src, true);
    ASSERT_TRUE(reader.open(0, note));
    // A worker reads while the host destroys the source: reads end cleanly.
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i)
            if (!reader.read(0, 512, l.data(), r.data())) break;
    });
    doc.begin();
    doc.destroySource(src);
    doc.end();
    worker.join();
    EXPECT_FALSE(reader.read(0, 512, l.data(), r.data()));
    EXPECT_EQ(host.readersCreated, host.readersDestroyed);
    EXPECT_EQ(host.readsOutsideAllowed, 0);
}

TEST(AraDocument, SurroundSourceIsReadWithABufferPerChannel) {
    FakeHost host;
    // Six channels, all carrying the same sine, so correlation 1 and a -20 dBFS peak show each
    // channel was read into its own buffer and none was left empty.
    auto* s = aratest::addSine(host, "6ch", 0.5, 48000.0, 1000.0, -20.0, 6);
    Document doc(host, "doc");
    doc.begin();
    doc.addSource(s);
    doc.end();
    araplugin::SourceAnalysis a;
    std::string note;
    ASSERT_TRUE(araplugin::analyzeSource(0, a, note)) << note;
    EXPECT_NEAR(a.correlation, 1.0, 1e-9);
    EXPECT_NEAR(a.peakDbfs, -20.0, 0.1);
}

TEST(AraDocument, ReaderFailuresAreNotes) {
    FakeHost host;
    auto* refused = aratest::addSine(host, "refused", 0.2, 48000.0, 100.0, -6.0);
    refused->refuseReader = true;
    auto* failing = aratest::addSine(host, "failing", 0.2, 48000.0, 100.0, -6.0);
    failing->failReads = true;
    Document doc(host, "doc");
    doc.begin();
    doc.addSource(refused);
    doc.addSource(failing);
    doc.end();
    // A 0.001 s source at 1e9 Hz holds 1e6 samples. It is added in a second editing cycle after
    // the first two sources.
    auto* fast = aratest::addSine(host, "fast", 0.001, 1e9, 100.0, -6.0);
    doc.begin();
    doc.addSource(fast);
    doc.end();
    struct Case {
        int position;
        const char* note;
    } cases[] = {{0, araplugin::kReaderRefusedNote}, {1, araplugin::kReadFailedNote}, {2, araplugin::kRateNote},
                 {3, araplugin::kSourceRangeNote}, {-1, araplugin::kSourceRangeNote}};
    for (const Case& c : cases) {
        araplugin::SourceAnalysis a;
        std::string note;
        EXPECT_FALSE(araplugin::analyzeSource(c.position, a, note)) << c.position;
        EXPECT_EQ(note, c.note) << c.position;
    }
}

TEST(AraPlayback, RolesGetNullEntriesOnlyWhenKnownAndUnassigned) {
    FakeHost host;
    Document doc(host, "doc");
    struct Case {
        std::int32_t known, assigned;
        // known is the set of roles the host declares and assigned the set given to this instance.
        // An interface is null only for a role that is known but not assigned. In these cases
        // replacesInput is true exactly when assigned is odd: 7/1 and 1/1.
        bool playback, editor, view, replaces;
    } cases[] = {
        {7, 1, true, false, false, true},
        {7, 6, false, true, true, false},
        {0, 0, true, true, true, false},
        {1, 1, true, true, true, true},
    };
    for (const Case& c : cases) {
        araplugin::PlaybackBinding binding;
        const ARAPlugInExtensionInstance* ext = binding.bind(doc.ref(), c.known, c.assigned);
        ASSERT_NE(ext, nullptr);
        EXPECT_EQ(ext->structSize, 72u);
        EXPECT_EQ(ext->playbackRendererInterface != nullptr, c.playback) << c.known << "/" << c.assigned;
        EXPECT_EQ(ext->editorRendererInterface != nullptr, c.editor) << c.known << "/" << c.assigned;
        EXPECT_EQ(ext->editorViewInterface != nullptr, c.view) << c.known << "/" << c.assigned;
        EXPECT_EQ(binding.replacesInput(), c.replaces);
        // A second bind on the same binding returns the first extension, whatever arguments it is
        // given.
        EXPECT_EQ(binding.bind(doc.ref(), 0, 0), ext);  // bound once
    }
    araplugin::PlaybackBinding stray;
    // Binding to a controller ref the factory never created returns null.
    EXPECT_EQ(stray.bind(reinterpret_cast<ARADocumentControllerRef>(&host), 7, 1), nullptr);
}

TEST(AraPlayback, PlaybackRendererOutputsItsRegionsInsteadOfTheInput) {
    SineDocument d;
    auto binding = std::make_shared<araplugin::PlaybackBinding>();
    // With 7/7 every role is known and assigned, so the playback renderer interface exists.
    const ARAPlugInExtensionInstance* ext = binding->bind(d.doc->ref(), 7, 7);
    ext->playbackRendererInterface->addPlaybackRegion(ext->playbackRendererRef, d.region);
    binding->prepare(48000.0);
    // The render below starts at frame 4800, so the wait covers those 256 frames before rendering.
    ASSERT_TRUE(binding->waitUntilLoaded(4800, 256, 10000));
    // The buffers are filled with 0.5 so any passed-through input would show. Exact equality with
    // the source samples proves that at equal rates the region's audio is copied unchanged.
    std::vector<float> l(256, 0.5f), r(256, 0.5f);
    ASSERT_TRUE(binding->render(true, 4800, l.data(), r.data(), 256));
    const auto& sine = d.host.sources[0]->channels;
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(l[i], sine[0][4800 + i]) << i;
        ASSERT_EQ(r[i], sine[1][4800 + i]) << i;
    }
    // Frame 48000 × 11 falls at 11 s, past the region's end at 10 s.
    ASSERT_TRUE(binding->render(true, 48000 * 11, l.data(), r.data(), 256));  // after the region: silence
    EXPECT_EQ(l[0], 0.0f);

    // Teardown with the document gone first: prepare finds nothing to read.
    d.teardown();
    // After teardown, prepare finds no source to read; render still succeeds and writes zeros.
    binding->prepare(48000.0);
    ASSERT_TRUE(binding->render(true, 4800, l.data(), r.data(), 256));
    EXPECT_EQ(l[10], 0.0f);
    ext->playbackRendererInterface->removePlaybackRegion(ext->playbackRendererRef, d.region);
    binding->unbind();
    // A role call after unbinding is ignored.
    ext->playbackRendererInterface->addPlaybackRegion(ext->playbackRendererRef, d.region);
    EXPECT_EQ(binding->playbackRegionCount(), 0u);
}

TEST(AraHostile, BadHostInputGetsRefusalsNotCrashes) {
    const ARAFactory& f = araplugin::araFactory();
    EXPECT_EQ(f.createDocumentControllerWithDocument(nullptr, nullptr), nullptr);
    FakeHost host;
    ARADocumentControllerHostInstance small = host.instance;
    small.structSize = 0;
    // Null and undersized host instances are refused here. The bare host below is accepted even
    // without an audio access interface.
    EXPECT_EQ(f.createDocumentControllerWithDocument(&small, nullptr), nullptr);
    small.structSize = 87;
    EXPECT_EQ(f.createDocumentControllerWithDocument(&small, nullptr), nullptr);

    // No audio access interface, a too-small content interface.
    FakeHost bare;
    bare.instance.audioAccessControllerInterface = nullptr;
    bare.content.structSize = 8;
    const ARADocumentControllerInstance* inst = f.createDocumentControllerWithDocument(&bare.instance, nullptr);
    ASSERT_NE(inst, nullptr);
    const ARADocumentControllerInterface& dc = *inst->documentControllerInterface;
    ARADocumentControllerRef ref = inst->documentControllerRef;
    dc.beginEditing(ref);
    // Null everything, zero-sized and undersized properties, foreign refs.
    dc.updateDocumentProperties(ref, nullptr);
    dc.createMusicalContext(ref, nullptr, nullptr);
    // With structSize 8 the controller must not read sampleCount, so the source shows 0 samples in
    // the snapshot.
    ARAAudioSourceProperties tiny{};
    tiny.structSize = 8;
    tiny.sampleCount = 999;
    ARAAudioSourceRef s0 = dc.createAudioSource(ref, nullptr, &tiny);
    ARAAudioSourceProperties huge{};
    huge.structSize = sizeof(huge);
    huge.sampleCount = std::numeric_limits<std::int64_t>::max();
    // A NaN rate is stored as 0 and the extreme counts do not abort creation. The second source
    // with negative counts ends up with 0 samples and 0 channels.
    huge.sampleRate = std::numeric_limits<double>::quiet_NaN();
    huge.channelCount = std::numeric_limits<std::int32_t>::max();
    ARAAudioSourceRef s1 = dc.createAudioSource(ref, reinterpret_cast<ARAAudioSourceHostRef>(&host), &huge);
    huge.sampleCount = -5;
    huge.channelCount = -3;
    dc.createAudioSource(ref, reinterpret_cast<ARAAudioSourceHostRef>(&host), &huge);
    dc.enableAudioSourceSamplesAccess(ref, s1, kARATrue);
    // The foreign refs here and below are ignored and do not stop later calls from working on the
    // real controller.
    dc.enableAudioSourceSamplesAccess(ref, reinterpret_cast<ARAAudioSourceRef>(&host), kARATrue);
    dc.updateAudioSourceProperties(ref, s0, nullptr);
    dc.destroyAudioSource(ref, reinterpret_cast<ARAAudioSourceRef>(&host));
    ARAPlaybackRegionProperties region{};
    region.structSize = 4;
    // A 4-byte region is too small to read. The next region's infinite start is stored as 0.0, as
    // the snapshot later shows for regions[1].
    dc.createPlaybackRegion(ref, nullptr, nullptr, &region);
    region.structSize = sizeof(region);
    region.startInPlaybackTime = std::numeric_limits<double>::infinity();
    dc.createPlaybackRegion(ref, nullptr, nullptr, &region);
    dc.getPlaybackRegionHeadAndTailTime(ref, nullptr, nullptr, nullptr);
    dc.destroyPlaybackRegion(nullptr, nullptr);
    dc.beginEditing(reinterpret_cast<ARADocumentControllerRef>(&host));
    // Destroying through a foreign ref leaves the real controller alive; endEditing and the
    // snapshot below still work.
    dc.destroyDocumentController(reinterpret_cast<ARADocumentControllerRef>(&host));
    // Storing with null arguments still reports success, and a source the controller does not know
    // has processing algorithm -1.
    EXPECT_EQ(dc.storeObjectsToArchive(ref, nullptr, nullptr), kARATrue);
    EXPECT_EQ(dc.getProcessingAlgorithmForAudioSource(ref, nullptr), -1);
    dc.endEditing(ref);

    araplugin::AraDocumentSnapshot snap;
    ASSERT_TRUE(araplugin::snapshotDocument(snap));
    ASSERT_EQ(snap.sourceCount, 3);
    EXPECT_EQ(snap.sources[0].sampleCount, 0);  // the undersized properties were not read
    EXPECT_EQ(snap.sources[1].sampleRate, 0.0);
    EXPECT_EQ(snap.sources[2].sampleCount, 0);
    EXPECT_EQ(snap.sources[2].channelCount, 0);
    EXPECT_EQ(snap.regions[1].startInPlaybackTime, 0.0);
    // None of the three sources can be analyzed, since this host has no audio access; each failure
    // carries a non-empty note.
    for (int i = 0; i < 3; ++i) {
        araplugin::SourceAnalysis a;
        std::string note;
        EXPECT_FALSE(araplugin::analyzeSource(i, a, note)) << i;
        EXPECT_FALSE(note.empty());
    }
    araplugin::MusicalContext mc;
    EXPECT_FALSE(araplugin::readMusicalContext(mc));
    dc.destroyDocumentController(ref);
    // The second destroy of the same ref does nothing.
    dc.destroyDocumentController(ref);  // twice: the second does nothing
}

TEST(AraHostile, ContentReadersWithBadCountsAndNullEvents) {
    FakeHost host;
    // The contexts have no events, a flag set for null events, and a negative count.
    // readMusicalContext must still succeed and report "good", the last context added, with its
    // two tempo entries.
    aratest::HostContext silent{"empty", {}, {}, false, -1};
    aratest::HostContext nulls{"nulls", {{0, 0}}, {{3, 4, 0}}, true, -1};
    aratest::HostContext negative{"negative", {{0, 0}}, {}, false, -7};
    aratest::HostContext good{"good", {{0, 0}, {1, 2}}, {}, false, -1};
    Document doc(host, "doc");
    doc.begin();
    doc.addContext(&silent);
    doc.addContext(&nulls);
    doc.addContext(&negative);
    doc.addContext(&good);
    doc.end();
    araplugin::MusicalContext mc;
    ASSERT_TRUE(araplugin::readMusicalContext(mc));
    EXPECT_EQ(mc.name, "good");
    EXPECT_EQ(mc.tempos.size(), 2u);
}

}  // namespace
