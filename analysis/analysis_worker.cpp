/*
 * Runs a background thread that measures the newest captured audio and publishes each result three
 * ways: to the report store, to an optional sink, and as JSON text. The store holds one report and
 * a generation counter, so readers can wait for a report newer than the one they saw. Each wake-up
 * measures only when the capture has new audio and enough time has passed since the last attempt.
 * A list of users decides the process-wide worker's lifetime: starting adds a user, and releasing
 * the last one stops and joins the thread.
 */
#include "analysis/analysis_worker.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "analysis/measure_features.h"
#include "analysis/scratch_arrays.h"
#include "graph/capture_buffer.h"

namespace zel {

// ---- latest-report store -------------------------------------------------

void ReportStore::publish(const FeatureReport& report) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        report_ = report;
        ++generation_;
    }
    // Notified after the lock is released, so woken waiters do not at once block on the mutex
    // still held here.
    published_.notify_all();
}

FeatureReport ReportStore::read() {
    std::lock_guard<std::mutex> guard(mutex_);
    return report_;
}

std::uint64_t ReportStore::generation() {
    std::lock_guard<std::mutex> guard(mutex_);
    return generation_;
}

bool ReportStore::waitNewer(std::uint64_t seen, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate absorbs spurious wake-ups; false means the timeout ran out while the
    // generation was still at or below `seen`.
    return published_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return generation_ > seen; });
}

ReportStore& latestReportStore() {
    static ReportStore store;
    return store;
}

void publishReport(const FeatureReport& report) { latestReportStore().publish(report); }

FeatureReport readLatestReport() { return latestReportStore().read(); }

namespace {

std::atomic<ReportSink>& reportSink() {
    // Atomic so setReportSink can swap the pointer from another thread without a lock; the release
    // store pairs with the worker's acquire load.
    static std::atomic<ReportSink> sink{nullptr};
    return sink;
}

}  // namespace

void setReportSink(ReportSink sink) { reportSink().store(sink, std::memory_order_release); }

// ---- the worker ------------------------------------------------------------

AnalysisWorker::AnalysisWorker(CaptureBuffer& capture, ReportStore& store) : capture_(capture), store_(store) {}

AnalysisWorker::~AnalysisWorker() { stop(); }

void AnalysisWorker::start(double sampleRate) {
    std::lock_guard<std::mutex> guard(control_);
    capture_.exchangeSampleRate(sampleRate);
    // The sample rate is handed over even when the thread already runs, so a later start only
    // updates the rate.
    if (thread_.joinable()) return;
    // Cleared before the thread starts, or a thread restarted after stop() would see the old flag
    // and exit at once.
    stop_.store(0, std::memory_order_release);
    thread_ = std::thread([this] { run(); });
}

void AnalysisWorker::stop() {
    std::lock_guard<std::mutex> guard(control_);
    {
        // Set under the sleep mutex so the loop cannot test the flag, find 0, and then miss this
        // notification before it starts waiting.
        std::lock_guard<std::mutex> sleeping(sleepMutex_);
        stop_.store(1, std::memory_order_release);
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool AnalysisWorker::running() {
    std::lock_guard<std::mutex> guard(control_);
    return thread_.joinable();
}

std::uint32_t AnalysisWorker::clockMs() {
    static const auto origin = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::steady_clock::now() - origin;
    // The count wraps to 0 after 2^32 ms, about 49.7 days; the spacing check subtracts in unsigned
    // arithmetic to survive that.
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void AnalysisWorker::run() {
    for (;;) {
        {
            // The 100 ms sleep, cut short by a stop request.
            std::unique_lock<std::mutex> lock(sleepMutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(kWorkerSleepMs),
                           [this] { return stop_.load(std::memory_order_acquire) != 0; });
        }
        // Checked again because wait_for also returns on a plain timeout.
        if (stop_.load(std::memory_order_acquire) != 0) return;
        poll();
    }
}

bool AnalysisWorker::poll() { return capture_.hasNewData() && poll(clockMs()); }

bool AnalysisWorker::poll(std::uint32_t nowMs) {
    if (!capture_.hasNewData()) return false;
    // Example: last attempt 4294967000, now 200; the unsigned difference is 496, below 800, so
    // this call is skipped.
    if (static_cast<std::uint32_t>(nowMs - lastAttemptMs_) < kWorkerSpacingMs) return false;

    capture_.takeNewData();
    const double rate = capture_.sampleRate();
    const std::uint64_t fill = capture_.fillCount();
    const auto want = static_cast<std::uint64_t>(std::floor(kWorkerWindowSeconds * rate));
    // Stamped before the frame checks, so a capture too short to measure still waits out the whole
    // spacing before the next try.
    lastAttemptMs_ = nowMs;
    // Example at 48000 Hz: want is 192000; with 100000 frames filled, 100000 are measured unless
    // the capacity is smaller, and fewer than 4096 are not measured at all.
    std::uint64_t frames = std::min(std::min(want, fill), kCaptureCapacity);
    if (frames < kWorkerMinFrames) return false;

    // Sized for the whole window at once, not step by step while the capture
    // fills; so are the measurement's own work arrays on this thread.
    const std::uint64_t window = std::min(want, kCaptureCapacity);
    // The arrays only grow; sizing by `window` rather than `frames` means they reach full size
    // once per rate.
    if (left_.size() < window) {
        left_ = std::vector<float>(window);
        right_ = std::vector<float>(window);
        reserveScratchArrays(window);
    }
    frames = capture_.copyNewest(frames, left_.data(), right_.data());
    if (frames < kWorkerMinFrames) return false;  // only when a wrap overtook the copy

    const FeatureRecord record = measureFeatures(left_.data(), right_.data(), frames, rate);
    FeatureReport report = reportFromRecord(record, rate, frames);
    // Uses the fill count, not the measured frames, so this tells how much the capture holds.
    report.captureSeconds = static_cast<double>(fill) / rate;
    report.captureFull = fill >= kCaptureCapacity;
    report.captureRole = capture_.sourceRole();
    report.captureChannel = capture_.sourceChannel();
    peakEnvelopeOf(left_.data(), right_.data(), frames, report.peakEnvelope);
    report.hasEnvelope = true;

    store_.publish(report);
    if (ReportSink sink = reportSink().load(std::memory_order_acquire)) sink(report);
    std::string text = reportToJson(report);
    {
        // The JSON is built outside the lock; only the swap runs under it, and the old text is
        // freed after the lock is released.
        std::lock_guard<std::mutex> guard(capture_.mutex());
        reportText_.swap(text);
    }
    return true;
}

std::string AnalysisWorker::reportText() {
    std::lock_guard<std::mutex> guard(capture_.mutex());
    return reportText_;
}

// ---- the process-wide worker and its users ---------------------------------

AnalysisWorker& analysisWorker() {
    // The capture and the store are created first, so they outlive the worker.
    static AnalysisWorker worker(captureBuffer(), latestReportStore());
    return worker;
}

namespace {

struct WorkerUsers {
    std::mutex mutex;
    // Users are compared only by address and never dereferenced.
    std::vector<const void*> users;
};

WorkerUsers& workerUsers() {
    static WorkerUsers users;
    return users;
}

}  // namespace

void startWorker(double sampleRate, const void* user) {
    AnalysisWorker& worker = analysisWorker();
    WorkerUsers& state = workerUsers();
    std::lock_guard<std::mutex> guard(state.mutex);
    // The user is added before starting; if start throws, only a newly added entry is removed, so
    // an earlier holder keeps its place.
    const bool known = std::find(state.users.begin(), state.users.end(), user) != state.users.end();
    if (!known) state.users.push_back(user);
    try {
        worker.start(sampleRate);
    } catch (...) {
        if (!known) state.users.pop_back();
        throw;
    }
}

void releaseWorker(const void* user) {
    WorkerUsers& state = workerUsers();
    std::lock_guard<std::mutex> guard(state.mutex);
    auto it = std::find(state.users.begin(), state.users.end(), user);
    if (it == state.users.end()) return;
    state.users.erase(it);
    // Stopped while the list's mutex is held, so a concurrent startWorker waits until the join has
    // finished.
    if (state.users.empty()) analysisWorker().stop();
}

void stopWorkerAtExit() {
    WorkerUsers& state = workerUsers();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.users.clear();
    analysisWorker().stop();
}

std::size_t workerUserCount() {
    WorkerUsers& state = workerUsers();
    std::lock_guard<std::mutex> guard(state.mutex);
    return state.users.size();
}

std::string workerReportText() { return analysisWorker().reportText(); }

}  // namespace zel
