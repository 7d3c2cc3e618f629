// Per-block cost of a plug-in in a process of its own: the gain fixture run
// in process and out of process over the same blocks, alternately, and the
// difference of each pair of block times taken. Prints, for 64, 512 and 2048
// frames at 48 kHz: median and 99th percentile of the extra time per block
// (microseconds); how many blocks the plug-in host did not answer within
// their bound (they pass their input), and how many calls held the caller
// beyond that bound (with the wait's own rounding), which must be none.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "vst3/vst3.h"
#include "vst3host/hosted_instance.h"

namespace {

constexpr int kBlocks = 2000;

std::string fixture() {
    std::string path = std::string(ZEL_FIXTURE_DIR) + "/ZELFixtureGain.vst3";
    for (char& c : path)
        if (c == '/') c = '\\';
    return path[0] == '\\' ? "Z:" + path : path;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main() {
    const vst3::Uid uid = vst3::makeUid(0x5A454C46, 0x47A10001, 0x8A11C0DE, 0x00000001);  // the gain fixture
    vst3host::ClassId gain;
    for (int i = 0; i < 16; ++i) gain[static_cast<size_t>(i)] = static_cast<std::uint8_t>(uid.bytes[i]);
    std::printf("{\"isolation\":[");
    bool first = true;
    for (const int frames : {64, 512, 2048}) {
        std::string error;
        vst3host::HostedInstance inside;
        if (!vst3host::loadInstance(inside, fixture(), gain, 48000.0, frames, error)) {
            std::fprintf(stderr, "in process: %s\n", error.c_str());
            return 1;
        }
        vst3host::HostedInstance* outside = vst3host::loadIsolatedInstance(fixture(), gain, "gain", 48000.0, frames, error);
        if (outside == nullptr) {
            std::fprintf(stderr, "out of process: %s\n", error.c_str());
            return 1;
        }
        std::vector<float> left(static_cast<size_t>(frames), 0.25f), right(static_cast<size_t>(frames), -0.25f);
        std::vector<double> extra;
        int unanswered = 0, overran = 0;
        double longest = 0.0;  // the longest out-of-process call
        const double blockUs = frames * 1e6 / 48000.0;
        for (int i = 0; i < kBlocks; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            vst3host::processInstance(inside, left.data(), right.data(), frames);
            const auto t1 = std::chrono::steady_clock::now();
            if (!vst3host::processInstance(*outside, left.data(), right.data(), frames)) ++unanswered;
            const auto t2 = std::chrono::steady_clock::now();
            const double in = std::chrono::duration<double, std::micro>(t1 - t0).count();
            const double out = std::chrono::duration<double, std::micro>(t2 - t1).count();
            if (out > blockUs * 1.5) ++overran;
            extra.push_back(out - in);
            longest = std::max(longest, out);
            // Paced like a DAW's callbacks, so the plug-in host sleeps between blocks.
            std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(blockUs)));
        }
        std::printf("%s{\"frames\":%d,\"medianExtraUs\":%.1f,\"p99ExtraUs\":%.1f,\"maxUs\":%.1f,\"blockUs\":%.1f,"
                    "\"unanswered\":%d,\"overran\":%d}",
                    first ? "" : ",", frames, percentile(extra, 0.5), percentile(extra, 0.99), longest, blockUs,
                    unanswered, overran);
        first = false;
        vst3host::releaseInstance(outside);
    }
    std::printf("]}\n");
    return 0;
}
