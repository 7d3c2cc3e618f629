/*
 * Implements the lock-free rolling capture. An append runs in three steps. Claim takes frame
 * numbers with one fetch-add. Write stores the samples with release order at each frame number
 * modulo the capacity. Finish raises the published end only when the finished count has caught up
 * with the claimed count. Readers load the reset mark and then the published end, copy the newest
 * frames through readRange, and drop any leading frames that a later claim may have reached. A
 * reset only moves the mark up to the current published count and clears the new-data flag, so
 * frame numbers never go back. One function-local static instance serves the free functions at the
 * end.
 */
#include "graph/capture_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zel {

namespace {

constexpr double kDefaultCaptureRate = 48000.0;

// NaN fails the comparison and infinity fails isfinite, so zero, negative, NaN and infinite rates
// all become 48000.
double usableRate(double sampleRate) {
    return sampleRate > 0.0 && std::isfinite(sampleRate) ? sampleRate : kDefaultCaptureRate;
}

}  // namespace

// Both rings get their full capacity here, so append never allocates. Every slot starts at 0.0f,
// so a reader that copies before the first wrap gets silence.
CaptureBuffer::CaptureBuffer()
    : left_(new std::atomic<float>[kCaptureCapacity]), right_(new std::atomic<float>[kCaptureCapacity]) {
    for (std::uint64_t i = 0; i < kCaptureCapacity; ++i) {
        left_[i].store(0.0f, std::memory_order_relaxed);
        right_[i].store(0.0f, std::memory_order_relaxed);
    }
}

void CaptureBuffer::append(const float* left, const float* right, std::int32_t frames) {
    // A zero or negative count claims no frame numbers and leaves the new-data flag as it was.
    if (frames <= 0) return;
    const auto count = static_cast<std::uint64_t>(frames);
    write(claim(count), left, right, count);
    finish(count);
}

std::uint64_t CaptureBuffer::claim(std::uint64_t count) {
    return claimed_.fetch_add(count, std::memory_order_relaxed);
}

void CaptureBuffer::write(std::uint64_t first, const float* left, const float* right, std::uint64_t count) {
    // Release stores (plain stores on x86): a reader whose acquire load sees
    // one of these samples also sees the claim before it, and so knows that
    // the frame the sample replaced is gone.
    // A block longer than the ring keeps only its last frames.
    const std::uint64_t skip = count > kCaptureCapacity ? count - kCaptureCapacity : 0;
    // Example: a block of 1,500,000 frames against a capacity of 1,440,000 gives skip 60,000.
    // Writing starts at frame first + 60,000, and the ring ends up holding only the block's last
    // 1,440,000 frames.
    std::uint64_t position = (first + skip) % kCaptureCapacity;
    for (std::uint64_t i = skip; i < count; ++i) {
        left_[position].store(left != nullptr ? left[i] : 0.0f, std::memory_order_release);
        right_[position].store(right != nullptr ? right[i] : 0.0f, std::memory_order_release);
        if (++position == kCaptureCapacity) position = 0;
    }
}

void CaptureBuffer::finish(std::uint64_t count) {
    // When the finished count equals the claimed count, every claim up to
    // that number is written (the finished frames all belong to claims below
    // it and add up to it). Otherwise a block still being written publishes
    // later, when it finishes.
    const std::uint64_t finished = finished_.fetch_add(count, std::memory_order_acq_rel) + count;
    // Example: A claims frames 0..99 and B claims 100..199. B finishes first: finished is 100 and
    // claimed is 200, so nothing is published. A then finishes: finished and claimed are both 200,
    // so 200 is published. The compare-exchange loop only ever raises published_, so when two
    // finishers race, the larger count stays.
    if (finished == claimed_.load(std::memory_order_acquire)) {
        std::uint64_t current = published_.load(std::memory_order_relaxed);
        while (current < finished &&
               !published_.compare_exchange_weak(current, finished, std::memory_order_release,
                                                 std::memory_order_relaxed)) {
        }
    }
    // The flag is set on every finish, including one whose frames are not yet published.
    newData_.store(1, std::memory_order_release);
}

void CaptureBuffer::reset(double sampleRate) {
    sampleRate_.exchange(usableRate(sampleRate), std::memory_order_acq_rel);
    // Later fill counts are measured from this mark. Frames that were claimed but not yet
    // published at the reset therefore count as new once they publish.
    resetMark_.exchange(published_.load(std::memory_order_acquire), std::memory_order_acq_rel);
    newData_.exchange(0, std::memory_order_acq_rel);
}

double CaptureBuffer::exchangeSampleRate(double sampleRate) {
    return sampleRate_.exchange(usableRate(sampleRate), std::memory_order_acq_rel);
}

std::uint64_t CaptureBuffer::fillCount() const {
    // The mark first: it never exceeds a published count read after it.
    const std::uint64_t mark = resetMark_.load(std::memory_order_acquire);
    const std::uint64_t published = published_.load(std::memory_order_acquire);
    // The mark is read before the published count, which never decreases, so the subtraction
    // cannot underflow. The min saturates at the capacity.
    return std::min(published - mark, kCaptureCapacity);
}

std::uint64_t CaptureBuffer::writePosition() const {
    return published_.load(std::memory_order_acquire) % kCaptureCapacity;
}

std::uint64_t CaptureBuffer::readRange(std::uint64_t end, std::uint64_t count, float* left, float* right) const {
    const std::uint64_t first = end - count;
    std::uint64_t position = first % kCaptureCapacity;
    std::uint64_t done = 0;
    while (done < count) {
        // The copy takes at most two runs. Example, with capacity 1,440,000, end 1,440,100 and
        // count 200: first is 1,439,900, so 100 frames are copied up to the ring's end and then
        // 100 from index 0.
        const std::uint64_t run = std::min(count - done, kCaptureCapacity - position);
        for (std::uint64_t i = 0; i < run; ++i) {
            left[done + i] = left_[position + i].load(std::memory_order_acquire);
            right[done + i] = right_[position + i].load(std::memory_order_acquire);
        }
        done += run;
        position = 0;
    }
    // Any claim whose samples the copy saw is visible in the claimed count now.
    const std::uint64_t claimed = claimed_.load(std::memory_order_acquire);
    // A claim up to `claimed` may have overwritten every frame numbered below claimed - capacity.
    // Example: claimed 1,440,300 with first 200 means frames 200..299 may be new data, so 100 is
    // returned.
    if (claimed <= kCaptureCapacity || claimed - kCaptureCapacity <= first) return 0;
    return std::min(count, claimed - kCaptureCapacity - first);
}

std::uint64_t CaptureBuffer::copyNewest(std::uint64_t maxFrames, float* left, float* right, std::uint64_t* fill) {
    const std::uint64_t mark = resetMark_.load(std::memory_order_acquire);
    const std::uint64_t end = published_.load(std::memory_order_acquire);
    const std::uint64_t filled = std::min(end - mark, kCaptureCapacity);
    if (fill != nullptr) *fill = filled;
    const std::uint64_t count = std::min(maxFrames, filled);
    if (count == 0) return 0;
    const std::uint64_t stale = readRange(end, count, left, right);
    if (stale > 0) {
        // Shifts the frames that are still valid to the front, so left[0 .. count - stale) stays
        // oldest first.
        std::memmove(left, left + stale, (count - stale) * sizeof(float));
        std::memmove(right, right + stale, (count - stale) * sizeof(float));
    }
    return count - stale;
}

std::uint64_t CaptureBuffer::copyRecent(double seconds, std::vector<float>& left, std::vector<float>& right) {
    if (!(seconds >= 0.5)) seconds = 0.5;  // also for NaN
    // Example: 10 s at 48000 Hz wants 480,000 frames. A request at or above the capacity, infinity
    // included, is clamped before the cast, so the conversion cannot overflow.
    const double wanted = std::floor(seconds * sampleRate());
    const std::uint64_t limit =
        wanted >= static_cast<double>(kCaptureCapacity) ? kCaptureCapacity : static_cast<std::uint64_t>(wanted);

    const std::uint64_t mark = resetMark_.load(std::memory_order_acquire);
    const std::uint64_t end = published_.load(std::memory_order_acquire);
    const std::uint64_t count = std::min(std::min(end - mark, kCaptureCapacity), limit);
    // Below the minimum the vectors are neither resized nor written.
    if (count < kCaptureMinCopyFrames) return 0;

    left.resize(count);
    right.resize(count);
    const std::uint64_t stale = readRange(end, count, left.data(), right.data());
    if (stale > 0) {
        // Removes the possibly overwritten oldest frames; both vectors end up count - stale long.
        left.erase(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(stale));
        right.erase(right.begin(), right.begin() + static_cast<std::ptrdiff_t>(stale));
    }
    return count - stale;
}

CaptureBuffer& captureBuffer() {
    // A function-local static is built on the first call, and C++ makes that first construction
    // thread-safe.
    static CaptureBuffer buffer;
    return buffer;
}

void appendCapture(const float* left, const float* right, std::int32_t frames) {
    captureBuffer().append(left, right, frames);
}

void resetCapture(double sampleRate) { captureBuffer().reset(sampleRate); }

std::uint64_t copyRecent(double seconds, std::vector<float>& left, std::vector<float>& right) {
    return captureBuffer().copyRecent(seconds, left, right);
}

}  // namespace zel
