// Hosting overhead at 512-frame stereo blocks (48 kHz): the gain fixture
// (a) called directly through its IAudioProcessor::process on prepared
// buffers, (b) through processInstance (sub-blocks, bus arrays, parameter
// changes), (c) as the one node of a graph rendered with renderGraph. The
// three run interleaved in the same rounds, and the ratios to (a) are printed.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "graph/node_graph.h"
#include "graph/render_graph.h"
#include "vst3/vst3.h"
#include "vst3host/hosted_instance.h"

namespace {

constexpr int kFrames = 512;
constexpr double kBlockNs = kFrames / 48000.0 * 1e9;

double nowNs() {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

std::string gainBundle(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : ZEL_FIXTURE_DIR;
    for (char& c : dir)
        if (c == '/') c = '\\';
    if (!dir.empty() && dir[0] == '\\') dir = "Z:" + dir;  // Wine's view of the Unix root
    return dir + "\\ZELFixtureGain.vst3";
}

vst3host::ClassId gainClass() {
    const vst3::Uid uid = vst3::makeUid(0x5A454C46, 0x47A10001, 0x8A11C0DE, 0x00000001);
    vst3host::ClassId id;
    for (int i = 0; i < 16; ++i) id[static_cast<size_t>(i)] = static_cast<std::uint8_t>(uid.bytes[i]);
    return id;
}

void refill(std::vector<float>& l, std::vector<float>& r, const std::vector<float>& sl, const std::vector<float>& sr) {
    std::copy(sl.begin(), sl.end(), l.begin());
    std::copy(sr.begin(), sr.end(), r.begin());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = gainBundle(argc, argv);
    std::vector<float> sourceL(kFrames), sourceR(kFrames), left(kFrames), right(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        sourceL[static_cast<size_t>(i)] = 0.5f * std::sin(0.01f * static_cast<float>(i));
        sourceR[static_cast<size_t>(i)] = 0.5f * std::cos(0.013f * static_cast<float>(i));
    }

    // (a) and (b): one hosted instance; (a) calls its processor directly.
    vst3host::HostedInstance instance;
    std::string error;
    if (!vst3host::loadInstance(instance, path, gainClass(), 48000.0, kFrames, error)) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    // In place, but each bus with a pointer array of its own, refilled per call.
    float* inChannels[2] = {left.data(), right.data()};
    float* outChannels[2] = {left.data(), right.data()};
    vst3::AudioBusBuffers in{}, out{};
    in.numChannels = out.numChannels = 2;
    in.channelBuffers32 = inChannels;
    out.channelBuffers32 = outChannels;
    vst3::ProcessData data{};
    data.processMode = vst3::kRealtime;
    data.symbolicSampleSize = vst3::kSample32;
    data.numSamples = kFrames;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;

    // (c): the same fixture as the one node of a graph, input -> node -> output.
    zel::NodeGraph graph;
    if (!graph.insertPlugin(-1, path, "Gain", "ZEL Fixtures", gainClass(), &error)) {
        std::fprintf(stderr, "cannot insert %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    graph.chainNodes();

    // The fixture's gain stays at unity, so the buffers keep the same signal
    // from call to call and each batch runs without refilling. The rounds are
    // short (tens of microseconds), so that on a loaded machine some of each
    // kind run without being preempted; the best round of each kind counts.
    // The rounds go on for at least three seconds: right after Wine starts, its
    // own service processes keep the other core (or the other half of this
    // one) busy for a while, and everything runs slower meanwhile.
    const int calls = 32;
    const double minimumNs = 3e9;
    int rounds = 0;
    double best[3] = {1e300, 1e300, 1e300};
    bool ok = true;
    for (const double begin = nowNs(); rounds < 3000 || nowNs() - begin < minimumNs; ++rounds) {
        for (int which = 0; which < 3; ++which) {
            refill(left, right, sourceL, sourceR);
            const double start = nowNs();
            for (int i = 0; i < calls; ++i) {
                if (which == 0) {
                    inChannels[0] = outChannels[0] = left.data();
                    inChannels[1] = outChannels[1] = right.data();
                    ok = instance.processor->process(&data) == vst3::kResultOk && ok;
                } else if (which == 1)
                    ok = vst3host::processInstance(instance, left.data(), right.data(), kFrames) && ok;
                else
                    ok = zel::renderGraph(graph, left.data(), right.data(), kFrames) && ok;
            }
            best[which] = std::min(best[which], (nowNs() - start) / calls);
        }
    }
    if (std::fabs(left[100] - sourceL[100]) > 1e-6f) {
        std::fprintf(stderr, "the gain fixture changed the signal\n");
        return 1;
    }
    if (!ok) {
        std::fprintf(stderr, "a processing call failed\n");
        return 1;
    }
    std::printf("hosting overhead, gain fixture, %d-frame stereo blocks (best of %d rounds of %d calls, interleaved)\n", kFrames,
                rounds, calls);
    std::printf("  direct IAudioProcessor::process : %8.1f ns/block  (%.4f%% of real time)\n", best[0],
                100.0 * best[0] / kBlockNs);
    std::printf("  processInstance                 : %8.1f ns/block  ratio %.3f\n", best[1], best[1] / best[0]);
    std::printf("  one-node graph (renderGraph)    : %8.1f ns/block  ratio %.3f\n", best[2], best[2] / best[0]);
    std::printf("  graph overhead over direct      : %+.1f%% (%.1f ns/block, %.4f%% of real time)\n",
                100.0 * (best[2] / best[0] - 1.0), best[2] - best[0], 100.0 * (best[2] - best[0]) / kBlockNs);
    std::printf("  target: at most 150 ns per block over direct: %s (%.1f ns)\n",
                best[2] - best[0] <= 150.0 ? "met" : "NOT met", best[2] - best[0]);
    return 0;
}
