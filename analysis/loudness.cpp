#include "analysis/loudness.h"

#include <algorithm>
#include <cmath>

#include "analysis/decibels.h"
#include "analysis/k_weighting.h"
#include "analysis/scratch_arrays.h"
#include "analysis/true_peak.h"

namespace zel {

namespace {

// A sample counts as clipped at 0.9995 in magnitude. Samples are floats and
// the float nearest 0.9995 lies just below it, so the level is taken in single
// precision: a sample written as 0.9995 counts.
constexpr double kClipLevel = static_cast<double>(0.9995f);

double blockLoudness(double meanSquare) {
    return isUsable(meanSquare) ? -0.691 + dbOfPower(meanSquare) : kUnusableBlockLufs;
}

// floor(seconds * fs) samples, at least `atLeast`; a count beyond the stretch
// reads as frames + 1 (the point is never reached), so no rate overflows it.
std::uint64_t samplesIn(double seconds, double fs, std::uint64_t frames, std::uint64_t atLeast) {
    const double v = std::floor(seconds * fs);
    if (!(v <= static_cast<double>(frames))) return frames + 1;
    return std::max(atLeast, static_cast<std::uint64_t>(v));
}

// Sum over the last `size` values pushed, kept up to date as values go in and
// out. A window longer than the stretch is never read and holds nothing.
class RunningWindow {
public:
    RunningWindow(std::uint64_t size, std::uint64_t frames, ScratchArray storage)
        : size_(size <= frames ? static_cast<std::size_t>(size) : 0) {
        if (size_ == 0) return;
        ring_ = scratchArray(storage, size_);
        std::fill(ring_, ring_ + size_, 0.0);
    }
    void push(double z) {
        if (size_ == 0) return;
        sum_ += z - ring_[pos_];
        ring_[pos_] = z;
        if (++pos_ == size_) pos_ = 0;
    }
    double sum() const { return sum_; }

private:
    std::size_t size_;
    double* ring_ = nullptr;
    std::size_t pos_ = 0;
    double sum_ = 0.0;
};

// The sample levels of a stretch, gathered in the K-weighting pass: the
// filter's feedback leaves the processor idle most of each sample, and these
// sums fill that time instead of a pass of their own.
struct SampleLevels {
    float peak = 0.0f;       // largest |sample| of either channel
    double midSum = 0.0;     // sum of (L + R) / 2
    double squareSum = 0.0;  // sum of L^2 + R^2
    int clippedRuns = 0;     // runs of three or more samples at or above the clip level, per channel
};

// Counts a run once, when it reaches its third sample.
inline void countClipped(double x, int& counter, int& runs) {
    if (std::fabs(x) >= kClipLevel) {
        if (++counter == 3) ++runs;
    } else {
        counter = 0;
    }
}

template <bool kLevels>
void loudnessPass(const float* left, const float* right, std::uint64_t frames, double sampleRate,
                  LoudnessBlocks& blocks, SampleLevels& levels) {
    blocks.blockPowers.clear();
    blocks.momentary.clear();
    blocks.shortTerm.clear();

    const KWeighting k = kWeightingFor(sampleRate);
    const std::uint64_t shortTermStart = samplesIn(3.0, sampleRate, frames, 0);
    const std::uint64_t n400 = samplesIn(0.4, sampleRate, frames, 1);
    const std::uint64_t hop = samplesIn(0.1, sampleRate, frames, 1);
    const std::uint64_t n3 = samplesIn(3.0, sampleRate, frames, 1);

    if (frames >= n400) {
        const std::size_t expected = static_cast<std::size_t>((frames - n400) / hop + 1);
        blocks.blockPowers.reserve(expected);
        blocks.momentary.reserve(expected);
        if (frames >= n3) blocks.shortTerm.reserve(static_cast<std::size_t>((frames - n3) / hop + 2));
    }

    RunningWindow momentaryWindow(n400, frames, ScratchArray::MomentaryWindow);
    RunningWindow shortTermWindow(n3, frames, ScratchArray::ShortTermWindow);

    double l1 = 0, l2 = 0, l3 = 0, l4 = 0;  // left: shelf state, high-pass state
    double r1 = 0, r2 = 0, r3 = 0, r4 = 0;  // right
    float peak = 0.0f;
    double midSum = 0.0, squareSum = 0.0;
    int leftRun = 0, rightRun = 0, runs = 0;
    std::uint64_t nextEmission = n400;
    for (std::uint64_t i = 0; i < frames; ++i) {
        const double l = left[i];
        const double r = right[i];
        if (kLevels) {
            peak = std::max(peak, std::max(std::fabs(left[i]), std::fabs(right[i])));
            midSum += (l + r) / 2.0;
            squareSum += l * l + r * r;
            countClipped(l, leftRun, runs);
            countClipped(r, rightRun, runs);
        }
        const double yl = runBiquad(k.highPass, runBiquad(k.shelf, l, l1, l2), l3, l4);
        const double yr = runBiquad(k.highPass, runBiquad(k.shelf, r, r1, r2), r3, r4);
        const double z = yl * yl + yr * yr;
        momentaryWindow.push(z);
        shortTermWindow.push(z);
        const std::uint64_t count = i + 1;
        if (count == nextEmission) {
            const double power = momentaryWindow.sum() / static_cast<double>(n400);
            blocks.blockPowers.push_back(power);
            blocks.momentary.push_back(blockLoudness(power));
            if (count >= shortTermStart)
                blocks.shortTerm.push_back(blockLoudness(shortTermWindow.sum() / static_cast<double>(n3)));
            nextEmission += hop;
        }
    }
    if (kLevels) levels = SampleLevels{peak, midSum, squareSum, runs};
}

}  // namespace

void computeLoudnessBlocks(const float* left, const float* right, std::uint64_t frames,
                           double sampleRate, LoudnessBlocks& blocks) {
    SampleLevels unused;
    loudnessPass<false>(left, right, frames, sampleRate, blocks, unused);
}

double integratedLoudness(const LoudnessBlocks& blocks, int* gatedCount) {
    const std::size_t count = blocks.momentary.size();
    double sum = 0.0;
    int passed = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (blocks.momentary[i] > kAbsoluteGateLufs) {
            sum += blocks.blockPowers[i];
            ++passed;
        }
    }
    if (gatedCount) *gatedCount = passed;
    if (passed == 0) return -120.0;
    const double relativeGate = 10.0 * std::log10(sum / passed) - 0.691 - 10.0;
    // The gated set holds the blocks above both gates.
    double gatedSum = 0.0;
    int gated = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double lm = blocks.momentary[i];
        if (lm > kAbsoluteGateLufs && lm > relativeGate) {
            gatedSum += blocks.blockPowers[i];
            ++gated;
        }
    }
    if (gated == 0) return -120.0;
    return 10.0 * std::log10(gatedSum / gated) - 0.691;
}

double loudnessRange(const std::vector<double>& shortTerm) {
    double powerSum = 0.0;
    std::size_t passed = 0;
    for (double ls : shortTerm) {
        if (ls > kAbsoluteGateLufs) {
            powerSum += std::pow(10.0, ls / 10.0);
            ++passed;
        }
    }
    if (passed == 0) return 0.0;
    const double relativeGate = 10.0 * std::log10(powerSum / static_cast<double>(passed)) - 20.0;
    std::vector<double> kept;
    kept.reserve(passed);
    for (double ls : shortTerm)
        if (ls > kAbsoluteGateLufs && ls > relativeGate) kept.push_back(ls);
    if (kept.empty()) return 0.0;
    std::sort(kept.begin(), kept.end());
    const std::size_t last = kept.size() - 1;
    const auto high = static_cast<std::size_t>(0.95 * static_cast<double>(last));
    const auto low = static_cast<std::size_t>(0.10 * static_cast<double>(last));
    return kept[high] - kept[low];
}

void measureLoudness(const float* left, const float* right, std::uint64_t frames, double sampleRate,
                     FeatureRecord& record) {
    if (!(sampleRate >= 8000.0)) {
        record.truePeakDbtp = -120.0;
        record.samplePeakDb = -120.0;
        record.rmsDb = -120.0;
        record.headroomDb = 0.0;
        return;
    }

    LoudnessBlocks blocks;
    SampleLevels levels;
    loudnessPass<true>(left, right, frames, sampleRate, blocks, levels);
    if (!blocks.momentary.empty())
        record.momentaryMaxLufs = *std::max_element(blocks.momentary.begin(), blocks.momentary.end());
    if (!blocks.shortTerm.empty())
        record.shortTermMaxLufs = *std::max_element(blocks.shortTerm.begin(), blocks.shortTerm.end());
    int gatedCount = 0;
    record.integratedLufs = integratedLoudness(blocks, &gatedCount);
    record.gatedBlockCount = gatedCount;
    record.rangeLu = loudnessRange(blocks.shortTerm);

    const float peak = levels.peak;
    const double midSum = levels.midSum;
    const double squareSum = levels.squareSum;
    const double n = static_cast<double>(frames);
    const double samplePeak = peak;
    const double meanSquare = frames ? squareSum / (2.0 * n) : 0.0;
    record.dcOffset = frames ? midSum / n : 0.0;
    record.samplePeakDb = isUsable(samplePeak) ? std::max(-120.0, dbOfAmplitude(samplePeak)) : -120.0;
    record.rmsDb = isUsable(meanSquare) ? std::max(-120.0, dbOfPower(meanSquare)) : -120.0;

    const double truePeak = interpolatedPeak(right, frames, interpolatedPeak(left, frames, samplePeak));
    record.truePeakDbtp = isUsable(truePeak) ? std::max(-120.0, dbOfAmplitude(truePeak)) : -120.0;
    record.headroomDb = truePeak > 0.0 ? -record.truePeakDbtp : 0.0;

    record.clippedRunCount = levels.clippedRuns;
}

}  // namespace zel
