// The assistant worker hands an edit to the editor and waits for it. An edit
// the editor has begun is waited for to its end, also past the bridge's 20 s
// deadline. This runs one such edit lasting 30 s (first argument, seconds)
// and prints the CPU time the waiting thread used as a share of one core,
// beside the share of a thread that keeps calling a timed wait whose deadline
// has passed (the form that spins), measured for one second in the same run.
// Both are read as thread CPU time and as process CPU time (the editor thread
// sleeps meanwhile), because some Windows layers report no thread times.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "assistant/editor_bridge.h"

#include "bench/thread_cpu.h"

namespace {

using bench::processCpuSeconds;
using bench::threadCpuSeconds;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Share {
    double wall = 0;
    double cpu = 0;      // the thread's own CPU time
    double process = 0;  // the process's CPU time over the same span
    double percent() const { return wall > 0 ? 100.0 * cpu / wall : 0; }
    double processPercent() const { return wall > 0 ? 100.0 * process / wall : 0; }
};

// A thread that waits on a condition variable with a deadline that has passed,
// again and again, for `seconds`.
Share spinningWait(double seconds) {
    std::mutex mutex;
    std::condition_variable changed;
    Share share;
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lock(mutex);
        const auto start = std::chrono::steady_clock::now();
        const double cpu0 = threadCpuSeconds();
        const double process0 = processCpuSeconds();
        const auto deadline = start;  // already passed
        while (secondsSince(start) < seconds) changed.wait_until(lock, deadline);
        share.cpu = threadCpuSeconds() - cpu0;
        share.process = processCpuSeconds() - process0;
        share.wall = secondsSince(start);
    });
    waiter.join();
    return share;
}

}  // namespace

int main(int argc, char** argv) {
    const double actionSeconds = argc > 1 ? std::atof(argv[1]) : 30.0;
    const int deadlineMs = zel::kAiActionWaitMs;
    static int window = 0;
    constexpr std::uint64_t kTrack = 7;
    zel::bridgeSetEditorOpen(true, &window, kTrack);

    // The editor: takes the action, begins it and finishes it after actionSeconds.
    std::thread editor([&] {
        std::shared_ptr<zel::AiAction> taken;
        while ((taken = zel::takeNextAction(&window)) == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        zel::beginExecution(taken);
        std::this_thread::sleep_for(std::chrono::duration<double>(actionSeconds));
        zel::completeAction(taken, true, "done");
    });

    auto action = std::make_shared<zel::AiAction>();
    action->kind = 3;
    action->target = kTrack;
    bool handedOver = false;
    std::string result;
    const auto start = std::chrono::steady_clock::now();
    const double cpu0 = threadCpuSeconds();
    const double process0 = processCpuSeconds();
    const bool ok = zel::runOnEditor(action, handedOver, result, deadlineMs);
    Share bridge;
    bridge.cpu = threadCpuSeconds() - cpu0;
    bridge.process = processCpuSeconds() - process0;
    bridge.wall = secondsSince(start);
    editor.join();
    zel::bridgeSetEditorOpen(false, nullptr);

    const Share spin = spinningWait(1.0);
    std::printf("editor action of %.1f s, bridge deadline %.1f s: %s, result \"%s\"\n", actionSeconds,
                deadlineMs / 1000.0, ok ? "ok" : "FAILED", result.c_str());
    std::printf("                               thread CPU             process CPU\n");
    std::printf("waiting worker (%.1f s):       %.3f s = %.3f %%     %.3f s = %.3f %% of a core\n", bridge.wall,
                bridge.cpu, bridge.percent(), bridge.process, bridge.processPercent());
    std::printf("spinning on a passed deadline (%.1f s): %.3f s = %.1f %%  %.3f s = %.1f %% of a core\n", spin.wall,
                spin.cpu, spin.percent(), spin.process, spin.processPercent());
    const double worst = std::max(bridge.percent(), bridge.processPercent());
    std::printf("worst waiting share %.3f %% of a core, ratio to spinning %.5f\n", worst,
                spin.processPercent() > 0 ? bridge.processPercent() / spin.processPercent() : 0.0);
    return ok && worst < 1.0 ? 0 : 1;
}
