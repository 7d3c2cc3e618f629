// Per-block cost of a plug-in in a process of its own: the gain fixture run
// in process and out of process over the same blocks, alternately, and the
// difference of each pair of block times taken. Prints, for 64, 512 and 2048
// frames at 48 kHz: median and 99th percentile of the extra time per block
// (microseconds); how many blocks the plug-in host did not answer within
// their bound (they pass their input), and how many calls held the caller
// beyond that bound (by more than 50 us for the copies around the wait),
// which must be none.
// Side by side with the unanswered blocks, `machineStalls`: how often, over
// the same length of time, a plain thread of this process that naps like the
// plug-in host's block thread woke later than the bound. A virtual machine
// whose processors are themselves descheduled now and then shows them, and
// no process on it can answer within the bound while that lasts.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/short_nap.h"
#include "vst3/vst3.h"
#include "vst3host/hosted_instance.h"

namespace {

int blocks = 2000;  // measured per frame size; --blocks N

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

// Naps of a plain thread for `seconds`: how many woke more than `boundUs`
// after they were due.
int machineStalls(double boundUs, double seconds) {
    const zel::ShortNap nap = zel::shortNap();
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int stalls = 0;
    for (auto before = std::chrono::steady_clock::now(); before < end;) {
        if (nap != nullptr)
            nap();
        else
            std::this_thread::yield();
        const auto after = std::chrono::steady_clock::now();
        if (std::chrono::duration<double, std::micro>(after - before).count() - 20.0 > boundUs) ++stalls;
        before = after;
    }
    return stalls;
}

// Blocks come like a DAW's audio callbacks, on a steady clock (an audio
// device's period), not after a sleep of the thread's own, which Wine
// rounds to its millisecond timers: the thread naps until the block is due,
// so it wakes within a nap's length and slack after. A block that comes too
// late for its time starts the count again from now.
class Pacer {
public:
    explicit Pacer(double periodUs)
        : period_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
              std::chrono::duration<double, std::micro>(periodUs))),
          next_(std::chrono::steady_clock::now() + period_) {}

    void awaitNext() {
        const zel::ShortNap nap = zel::shortNap();
        for (auto now = std::chrono::steady_clock::now(); now < next_; now = std::chrono::steady_clock::now()) {
            if (nap != nullptr)
                nap();
            else if (nap == nullptr && next_ - now > std::chrono::milliseconds(2))
                Sleep(1);
            else
                std::this_thread::yield();
        }
        next_ += period_;
        const auto now = std::chrono::steady_clock::now();
        if (next_ < now) next_ = now + period_;
    }

private:
    std::chrono::steady_clock::duration period_;
    std::chrono::steady_clock::time_point next_;
};

}  // namespace

// Arguments: the frame sizes to measure (default 64 512 2048), and
// --blocks N, how many blocks to measure at each (default 2000).
int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--blocks" && i + 1 < argc)
            blocks = std::max(100, std::atoi(argv[++i]));
        else if (const int frames = std::atoi(argv[i]); frames > 0 && frames <= 8192)
            sizes.push_back(frames);
    }
    if (sizes.empty()) sizes = {64, 512, 2048};
    const vst3::Uid uid = vst3::makeUid(0x5A454C46, 0x47A10001, 0x8A11C0DE, 0x00000001);  // the gain fixture
    vst3host::ClassId gain;
    for (int i = 0; i < 16; ++i) gain[static_cast<size_t>(i)] = static_cast<std::uint8_t>(uid.bytes[i]);
    std::printf("{\"isolation\":[");
    bool first = true;
    for (const int frames : sizes) {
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
        // Wine's own service processes are busy for a few seconds after it
        // starts, and the plug-in host learns the blocks' rhythm from the
        // first ones: blocks before the measured ones run unmeasured for 3 s.
        const double blockUs = frames * 1e6 / 48000.0;
        Pacer pacer(blockUs);
        for (const auto warm = std::chrono::steady_clock::now() + std::chrono::seconds(3);
             std::chrono::steady_clock::now() < warm;) {
            vst3host::processInstance(inside, left.data(), right.data(), frames);
            vst3host::processInstance(*outside, left.data(), right.data(), frames);
            pacer.awaitNext();
        }
        const auto measured = std::chrono::steady_clock::now();
        for (int i = 0; i < blocks; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            vst3host::processInstance(inside, left.data(), right.data(), frames);
            const auto t1 = std::chrono::steady_clock::now();
            if (!vst3host::processInstance(*outside, left.data(), right.data(), frames)) ++unanswered;
            const auto t2 = std::chrono::steady_clock::now();
            const double in = std::chrono::duration<double, std::micro>(t1 - t0).count();
            const double out = std::chrono::duration<double, std::micro>(t2 - t1).count();
            if (out > blockUs + 50.0) ++overran;
            extra.push_back(out - in);
            longest = std::max(longest, out);
            pacer.awaitNext();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - measured).count();
        const int stalls = machineStalls(blockUs, seconds);
        std::printf("%s{\"frames\":%d,\"medianExtraUs\":%.1f,\"p90ExtraUs\":%.1f,\"p99ExtraUs\":%.1f,\"maxUs\":%.1f,\"blockUs\":%.1f,"
                    "\"unanswered\":%d,\"overran\":%d,\"seconds\":%.1f,\"machineStalls\":%d}",
                    first ? "" : ",", frames, percentile(extra, 0.5), percentile(extra, 0.9), percentile(extra, 0.99), longest, blockUs,
                    unanswered, overran, seconds, stalls);
        std::fflush(stdout);
        first = false;
        vst3host::releaseInstance(outside);
    }
    std::printf("]}\n");
    return 0;
}
