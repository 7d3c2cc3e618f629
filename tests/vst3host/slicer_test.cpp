// A plug-in that steps every bus's channel pointers through each call (as
// the process-data slicers of common plug-in frameworks do) hosted at load,
// directly, in a graph and in a mixer channel. The buffers the test owns end
// at an inaccessible page, so a pointer that runs past them faults here; the
// fixture itself refuses a call whose pointers were moved by another bus.
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "graph/node_graph.h"
#include "graph/render_graph.h"
#include "mixer/mixer.h"
#include "tests/vst3host/fixture_catalogue.h"
#include "vst3/vst3.h"
#include "vst3host/hosted_instance.h"

namespace {

// 300 frames leave a remainder of 44 after two whole blocks of 128.
constexpr int kFrames = 300;  // not a multiple of the slice or the block
constexpr int kBlock = 128;

// `count` floats whose last one is followed by a page that cannot be read or written.
class GuardedBuffer {
public:
    // Pages are taken from the system, so the guard is exactly one real page.
    explicit GuardedBuffer(int count) : count_(static_cast<size_t>(count)) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
        const size_t bytes = count_ * sizeof(float);
        // The float bytes are rounded up to whole pages and one guard page is added. With 300
        // floats (1200 bytes) and 4096-byte pages that gives 4096 + 4096 = 8192.
        size_ = (bytes + page_ - 1) / page_ * page_ + page_;
        base_ = static_cast<char*>(VirtualAlloc(nullptr, size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        // Only the last page is made inaccessible. If the allocation failed, nothing is protected
        // and data_ stays null.
        if (base_ != nullptr) VirtualProtect(base_ + size_ - page_, page_, PAGE_NOACCESS, &old);
        // The data ends exactly where the guard begins, so data_[count] already faults. In the
        // 8192-byte example it starts 2896 bytes into the block, which keeps floats aligned.
        data_ = base_ != nullptr ? reinterpret_cast<float*>(base_ + size_ - page_ - bytes) : nullptr;
    }
    // Releasing with size 0 frees the whole reservation, guard page included.
    ~GuardedBuffer() {
        if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
    }
    // A copy would free the same region twice.
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    float* data() { return data_; }
    float& operator[](int i) { return data_[i]; }

private:
    size_t count_;
    // This default is replaced by the system's page size in the constructor.
    size_t page_ = 4096;
    size_t size_ = 0;
    char* base_ = nullptr;
    float* data_ = nullptr;
};

// The constructor and source() use the same formulas, so expectScaled can check the buffers after
// processing has overwritten them in place.
struct GuardedStereo {
    GuardedBuffer left{kFrames}, right{kFrames};
    GuardedStereo() {
        for (int i = 0; i < kFrames; ++i) {
            left[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
            right[i] = 0.25f * std::cos(0.013f * static_cast<float>(i));
        }
    }
    float source(int channel, int i) const {
        return channel == 0 ? 0.5f * std::sin(0.01f * static_cast<float>(i))
                            : 0.25f * std::cos(0.013f * static_cast<float>(i));
    }
    void expectScaled(float factor, const char* where) {
        for (int i = 0; i < kFrames; ++i) {
            // An ASSERT here leaves expectScaled at the first bad frame instead of reporting all
            // 300.
            ASSERT_FLOAT_EQ(left[i], factor * source(0, i)) << where << " frame " << i;
            ASSERT_FLOAT_EQ(right[i], factor * source(1, i)) << where << " frame " << i;
        }
    }
};

const vst3host::ClassId& slicerClass() {
    // The lambda runs once, copying the 16 UID bytes into a ClassId that is shared by every test.
    static const vst3host::ClassId id = [] {
        const vst3::Uid uid = vst3::makeUid(0x5A454C46, 0x534C0001, 0x8A11C0DE, 0x00000005);
        vst3host::ClassId out;
        for (int i = 0; i < 16; ++i) out[static_cast<size_t>(i)] = static_cast<std::uint8_t>(uid.bytes[i]);
        return out;
    }();
    return id;
}

class Slicer : public ::testing::Test {
protected:
    // The fixtures are installed once for the whole suite, before any test looks up fixturePath.
    static void SetUpTestSuite() { testhost::installFixtures(); }
};

}  // namespace

TEST_F(Slicer, LoadsAndProcessesWithEveryBusOnItsOwnPointers) {
    vst3host::HostedInstance instance;
    std::string error;
    // The load's probe call runs the slicer over every bus.
    ASSERT_TRUE(vst3host::loadInstance(instance, testhost::fixturePath("ZELFixtureSlicer"), slicerClass(), 48000.0,
                                       kBlock, error))
        << error;
    ASSERT_EQ(instance.inputBuses, 2);
    ASSERT_EQ(instance.outputBuses, 2);

    GuardedStereo buf;
    ASSERT_TRUE(vst3host::processInstance(instance, buf.left.data(), buf.right.data(), kFrames));
    buf.expectScaled(1.0f, "no side input");

    // The side buffer holds the same signal as the main one, so main plus side is twice the
    // source.
    GuardedStereo side, twice;
    vst3host::setSideInput(instance, 1, side.left.data(), side.right.data());
    ASSERT_TRUE(vst3host::processInstance(instance, twice.left.data(), twice.right.data(), kFrames));
    // The earlier output must be unchanged by the later call.
    buf.expectScaled(1.0f, "untouched");
    twice.expectScaled(2.0f, "side input added");
    // The side input is detached because the instance, declared first, outlives the side buffers
    // it would otherwise still point to.
    vst3host::setSideInput(instance, 1, nullptr, nullptr);
}

TEST_F(Slicer, RunsAsAGraphNodeAndInAMixerChannel) {
    std::string error;
    {
        zel::NodeGraph graph;
        ASSERT_TRUE(graph.setProcessFormat(48000.0, kBlock));
        graph.reloadPlugins();
        // No reconfiguration may still be pending before the node is inserted.
        ASSERT_FALSE(graph.reconfigurePending());
        ASSERT_TRUE(graph.insertPlugin(-1, testhost::fixturePath("ZELFixtureSlicer"), "Slicer", "ZEL Fixtures",
                                       slicerClass(), &error))
            << error;
        graph.chainNodes();
        // The side chain is fed from the graph's audio input, so the node adds the main signal to
        // itself, hence the factor of 2.
        graph.setSideChain(0, zel::kAudioInput);
        for (int run = 0; run < 3; ++run) {
            // Fresh guarded buffers are used on each run, so every pass starts from the unscaled
            // source.
            GuardedStereo buf;
            ASSERT_TRUE(zel::renderGraph(graph, buf.left.data(), buf.right.data(), kFrames));
            buf.expectScaled(2.0f, "graph");
        }
        zel::NodeSummary summary;
        ASSERT_TRUE(graph.getNodeSummary(0, summary));
        // A failure count of zero shows the fixture refused no call across the three runs.
        EXPECT_EQ(summary.failureCount, 0);
    }
    {
        zel::Mixer mixer;
        mixer.prepareMixer(48000.0, kBlock);
        // The mixer channel has no side input, so the output must equal the input (factor 1) on
        // every run.
        ASSERT_TRUE(mixer.loadChannelPlugin(2, testhost::fixturePath("ZELFixtureSlicer"), "", "", &slicerClass(), error))
            << error;
        GuardedStereo in, out;
        for (int run = 0; run < 3; ++run) {
            ASSERT_TRUE(mixer.processChannelStrip(2, in.left.data(), in.right.data(), out.left.data(),
                                                  out.right.data(), kFrames));
            out.expectScaled(1.0f, "mixer channel");
        }
        zel::ChannelSnapshot s;
        ASSERT_TRUE(mixer.channelSnapshot(2, s));
        EXPECT_TRUE(s.hasInstance);
        EXPECT_EQ(s.failures, 0);
    }
}
