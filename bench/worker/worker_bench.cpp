// Streams audio into the process-wide capture at real-time pace (64-frame
// blocks at 48 kHz) for ten seconds while the analysis worker runs, and prints
// the CPU time the worker thread used as a share of one core, beside the cost
// of the appends themselves.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "analysis/analysis_worker.h"
#include "graph/capture_buffer.h"

#include "bench/thread_cpu.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
constexpr double kPi = 3.14159265358979323846;

using bench::threadCpuSeconds;

std::atomic<double> workerCpu{0.0};
std::atomic<int> reports{0};
// Worker CPU between consecutive reports on a full four-second window: one
// analysis and the polls since the one before. Written on the worker thread,
// read after it stopped.
std::vector<double> fullWindowCosts;
std::uint64_t lastFrames = 0;

// Called on the worker thread after each publish.
void onReport(const zel::FeatureReport& report) {
    const double now = threadCpuSeconds();
    const double before = workerCpu.exchange(now);
    if (report.frames == lastFrames && before > 0.0) fullWindowCosts.push_back(now - before);
    lastFrames = report.frames;
    ++reports;
}

// One second of a music-like stereo signal: two tones, a decaying click every
// half second and some noise.
void makeSignal(std::vector<float>& left, std::vector<float>& right) {
    const auto frames = static_cast<std::size_t>(kRate);
    left.resize(frames);
    right.resize(frames);
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 0.02);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double click = std::exp(-static_cast<double>(i % 24000) / 800.0) * 0.4;
        const double tone = 0.2 * std::sin(2 * kPi * 220.0 * t) + 0.1 * std::sin(2 * kPi * 1320.0 * t);
        left[i] = static_cast<float>(tone + click + noise(random));
        right[i] = static_cast<float>(0.8 * tone + click + noise(random));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    std::vector<float> left, right;
    makeSignal(left, right);

    // The append itself, unpaced.
    {
        const int blocks = 200000;
        const auto start = std::chrono::steady_clock::now();
        for (int b = 0; b < blocks; ++b) {
            const std::size_t at = static_cast<std::size_t>(b * kBlock) % (left.size() - kBlock);
            zel::appendCapture(left.data() + at, right.data() + at, kBlock);
        }
        const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
        std::printf("appendCapture, 64-frame block: %.0f ns (%.4f %% of the block's %.3f ms)\n", spent.count() / blocks,
                    100.0 * spent.count() / blocks / (kBlock / kRate * 1e9), kBlock / kRate * 1e3);
    }

    zel::resetCapture(kRate);
    zel::setReportSink(&onReport);
    int user = 0;
    zel::startWorker(kRate, &user);

    double feederCpu = 0.0;
    const auto start = std::chrono::steady_clock::now();
    std::thread feeder([&] {
        const double cpuAtStart = threadCpuSeconds();
        const std::chrono::duration<double> period(kBlock / kRate);
        const auto blocks = static_cast<std::uint64_t>(seconds * kRate / kBlock);
        for (std::uint64_t n = 0; n < blocks; ++n) {
            std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                      period * static_cast<double>(n)));
            const std::size_t at = static_cast<std::size_t>(n * kBlock) % (left.size() - kBlock);
            zel::appendCapture(left.data() + at, right.data() + at, kBlock);
        }
        feederCpu = threadCpuSeconds() - cpuAtStart;
    });
    feeder.join();
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    zel::releaseWorker(&user);
    zel::setReportSink(nullptr);

    const double cpu = workerCpu.load();
    const int count = reports.load();
    std::printf("streamed %.1f s of audio in %.2f s wall; worker published %d reports\n", seconds, wall.count(), count);
    std::printf("worker thread CPU: %.3f s = %.2f %% of one core (target under 1 %%), %.1f ms per analysis\n", cpu,
                100.0 * cpu / wall.count(), count > 0 ? 1000.0 * cpu / count : 0.0);
    if (!fullWindowCosts.empty()) {
        std::sort(fullWindowCosts.begin(), fullWindowCosts.end());
        std::printf("worker CPU from one report to the next, full windows: best %.1f ms, median %.1f ms (%zu)\n",
                    1000.0 * fullWindowCosts.front(), 1000.0 * fullWindowCosts[fullWindowCosts.size() / 2],
                    fullWindowCosts.size());
    }
    std::printf("audio feeder thread CPU (paced appends and sleeps): %.3f s = %.2f %% of one core\n", feederCpu,
                100.0 * feederCpu / wall.count());
    return 0;
}
