// The assistant worker hands an edit to the editor and waits for it. An edit
// the editor has begun is waited for to its end, also past the bridge's 20 s
// deadline. This runs one such edit lasting 30 s (first argument, seconds)
// and prints the CPU time the waiting thread used as a share of one core,
// beside the share of a thread that keeps calling a timed wait whose deadline
// has passed (the form that spins), measured for one second in the same run.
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

using bench::threadCpuSeconds;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Share {
    double wall = 0;
    double cpu = 0;
    double percent() const { return wall > 0 ? 100.0 * cpu / wall : 0; }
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
        const auto deadline = start;  // already passed
        while (secondsSince(start) < seconds) changed.wait_until(lock, deadline);
        share.cpu = threadCpuSeconds() - cpu0;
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
    const bool ok = zel::runOnEditor(action, handedOver, result, deadlineMs);
    Share bridge;
    bridge.cpu = threadCpuSeconds() - cpu0;
    bridge.wall = secondsSince(start);
    editor.join();
    zel::bridgeSetEditorOpen(false, nullptr);

    const Share spin = spinningWait(1.0);
    std::printf("editor action of %.1f s, bridge deadline %.1f s: %s, result \"%s\"\n", actionSeconds,
                deadlineMs / 1000.0, ok ? "ok" : "FAILED", result.c_str());
    std::printf("waiting worker:          %.3f s CPU in %.3f s = %.3f %% of a core\n", bridge.cpu, bridge.wall,
                bridge.percent());
    std::printf("spinning on a passed deadline: %.3f s CPU in %.3f s = %.1f %% of a core\n", spin.cpu, spin.wall,
                spin.percent());
    std::printf("ratio waiting / spinning: %.5f\n", spin.percent() > 0 ? bridge.percent() / spin.percent() : 0.0);
    return ok && bridge.percent() < 1.0 ? 0 : 1;
}
