// The background worker that measures the newest four seconds of the capture
// at most every 800 ms and publishes the result, and the latest-report store
// that readers copy it from.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analysis/feature_report.h"

namespace zel {

class CaptureBuffer;

constexpr int kWorkerSleepMs = 100;
constexpr std::uint32_t kWorkerSpacingMs = 800;
constexpr double kWorkerWindowSeconds = 4.0;
// Fewer captured frames than this are not measured.
constexpr std::uint64_t kWorkerMinFrames = 4096;

// One report, its generation (one more with every publish) and the threads
// waiting for the next one.
class ReportStore {
public:
    void publish(const FeatureReport& report);
    FeatureReport read();
    std::uint64_t generation();
    // Waits until the generation is above `seen` or `timeoutMs` passed; true
    // when a newer report is there.
    bool waitNewer(std::uint64_t seen, int timeoutMs);

private:
    std::mutex mutex_;
    std::condition_variable published_;
    FeatureReport report_;
    std::uint64_t generation_ = 0;
};

// The process-wide store, read by the instruments readout.
ReportStore& latestReportStore();
void publishReport(const FeatureReport& report);
FeatureReport readLatestReport();

// Where every published report is also handed, by copy: the assistant
// session's feature snapshot. Null (the start) hands it nowhere.
using ReportSink = void (*)(const FeatureReport& report);
void setReportSink(ReportSink sink);

class AnalysisWorker {
public:
    AnalysisWorker(CaptureBuffer& capture, ReportStore& store);
    ~AnalysisWorker();  // stops the thread
    AnalysisWorker(const AnalysisWorker&) = delete;
    AnalysisWorker& operator=(const AnalysisWorker&) = delete;

    // Gives the capture the sample rate (not positive counts as 48000) and
    // starts the thread unless it runs. Throws std::system_error when the
    // thread cannot start.
    void start(double sampleRate);
    // Sets the stop flag and joins the thread if it runs.
    void stop();
    bool running();

    // One wake-up of the loop: measures and publishes when new audio arrived
    // and the spacing passed since the last attempt. True when it published.
    // The thread calls the first, which reads the worker clock only when new
    // audio is there; the second takes the time from the caller.
    bool poll();
    bool poll(std::uint32_t nowMs);

    // The JSON text of the last published report ("{}" before the first),
    // copied under the capture's mutex.
    std::string reportText();

    // Milliseconds since the worker clock's origin, taken at the first call.
    static std::uint32_t clockMs();

private:
    void run();

    CaptureBuffer& capture_;
    ReportStore& store_;
    std::mutex control_;  // serialises start and stop
    std::mutex sleepMutex_;
    std::condition_variable wake_;
    std::thread thread_;
    std::atomic<std::uint8_t> stop_{0};
    std::uint32_t lastAttemptMs_ = 0;
    std::vector<float> left_, right_;  // grown to the window, reused
    std::string reportText_ = "{}";    // guarded by the capture's mutex
};

// The process-wide worker on the process-wide capture and store.
AnalysisWorker& analysisWorker();

// The worker runs while at least one user holds it. `startWorker` adds the
// user (once, however often it calls) and starts the worker unless it runs;
// `releaseWorker` removes it and stops the worker when it was the last user;
// releasing a user that holds nothing does nothing. `stopWorkerAtExit` drops
// every user and stops the worker, for the module's shutdown.
void startWorker(double sampleRate, const void* user);
void releaseWorker(const void* user);
void stopWorkerAtExit();
// The number of users holding the worker.
std::size_t workerUserCount();

// The process-wide worker's report text.
std::string workerReportText();

}  // namespace zel
