// The process-wide rolling capture: a stereo ring of the last 1,440,000
// processed frames (30 seconds at 48 kHz), written by every instance's audio
// thread and read by the analysis worker and the offline render.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zel {

constexpr std::uint64_t kCaptureCapacity = 1440000;
// Fewer frames than this are not worth copying.
constexpr std::uint64_t kCaptureMinCopyFrames = 2048;

// Several audio threads may append at the same moment. Each block claims its
// own range of frame numbers with one fetch-add, so blocks never interleave;
// it writes its frames and then counts them as finished. The writer whose
// finish brings the finished count level with the claimed count publishes
// that count as the new end of the capture: every frame before it is then
// written. Publishing thus waits, without anyone waiting, for a moment when no
// append is half done; appends take well under a microsecond and the host
// finishes every track's block once per cycle, so that moment comes at least
// once per cycle. Readers copy only frames before the published end. A claim may
// overwrite the oldest frames (the ring wraps), so a reader checks the claimed
// count after its copy and drops the frames that a newer claim may have
// reached. Frame numbers run from the creation of the buffer and never go
// back; the ring position of frame k is k modulo the capacity.
class CaptureBuffer {
public:
    CaptureBuffer();
    CaptureBuffer(const CaptureBuffer&) = delete;
    CaptureBuffer& operator=(const CaptureBuffer&) = delete;

    // Audio thread: appends `frames` frames (zeros for a missing channel).
    // Takes no lock, allocates nothing, never waits.
    void append(const float* left, const float* right, std::int32_t frames);

    // Forgets the captured frames (fill count and new-data flag to zero) and
    // takes the sample rate (a rate that is not positive counts as 48000).
    // The ring contents stay.
    void reset(double sampleRate);

    // The newest min(fill, max(seconds, 0.5) x rate) frames, oldest first,
    // into `left` and `right` (resized). 0 and nothing copied when fewer than
    // 2048 frames qualify.
    std::uint64_t copyRecent(double seconds, std::vector<float>& left, std::vector<float>& right);

    // The newest min(maxFrames, fill, capacity) frames into left[0..] and
    // right[0..], which must hold that many. Returns the frames copied; with
    // `fill` given it also receives the fill count the copy was based on.
    std::uint64_t copyNewest(std::uint64_t maxFrames, float* left, float* right, std::uint64_t* fill = nullptr);

    // Frames captured since the last reset, saturating at the capacity.
    std::uint64_t fillCount() const;
    // Ring index of the next frame to be written, 0 .. capacity - 1.
    std::uint64_t writePosition() const;
    // Frames published since the buffer was created (never goes back).
    std::uint64_t publishedFrames() const { return published_.load(std::memory_order_acquire); }

    double sampleRate() const { return sampleRate_.load(std::memory_order_acquire); }
    // Stores the rate (not positive or not finite: 48000); returns the old one.
    double exchangeSampleRate(double sampleRate);

    // The track the captured frames come from, as the feeding instance's
    // mixer role and channel (-1: not known). Set when a new source resets
    // the capture; lock-free.
    void setSource(std::int32_t role, std::int32_t channel) {
        sourceRole_.store(role, std::memory_order_release);
        sourceChannel_.store(channel, std::memory_order_release);
    }
    std::int32_t sourceRole() const { return sourceRole_.load(std::memory_order_acquire); }
    std::int32_t sourceChannel() const { return sourceChannel_.load(std::memory_order_acquire); }

    bool hasNewData() const { return newData_.load(std::memory_order_acquire) != 0; }
    // Clears the new-data flag; true when it was set.
    bool takeNewData() { return newData_.exchange(0, std::memory_order_acq_rel) != 0; }

    // Guards the analysis worker's report text; never taken by the writers.
    std::mutex& mutex() { return mutex_; }

private:
    friend struct CaptureTestAccess;  // lets tests hold an append between its steps

    // The three steps of an append: claim frame numbers, write the frames,
    // count them finished (publishing when no earlier claim is unfinished).
    std::uint64_t claim(std::uint64_t count);
    void write(std::uint64_t first, const float* left, const float* right, std::uint64_t count);
    void finish(std::uint64_t count);

    // Copies frames [end - count, end) to the arrays; returns how many of the
    // first frames a concurrent claim may have overwritten meanwhile.
    std::uint64_t readRange(std::uint64_t end, std::uint64_t count, float* left, float* right) const;

    std::mutex mutex_;
    std::unique_ptr<std::atomic<float>[]> left_;
    std::unique_ptr<std::atomic<float>[]> right_;
    std::atomic<std::uint64_t> claimed_{0};    // frame numbers handed out to writers
    std::atomic<std::uint64_t> finished_{0};   // frames whose writer is done
    std::atomic<std::uint64_t> published_{0};  // every frame below this is written
    std::atomic<std::uint64_t> resetMark_{0};  // published count at the last reset
    std::atomic<std::uint8_t> newData_{0};
    std::atomic<double> sampleRate_{48000.0};
    std::atomic<std::int32_t> sourceRole_{-1};
    std::atomic<std::int32_t> sourceChannel_{-1};
};

// The process-wide capture, created on first use.
CaptureBuffer& captureBuffer();

// The same operations on the process-wide capture.
void appendCapture(const float* left, const float* right, std::int32_t frames);
void resetCapture(double sampleRate);
std::uint64_t copyRecent(double seconds, std::vector<float>& left, std::vector<float>& right);

}  // namespace zel
