#include "analysis/sample_pass.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "analysis/decibels.h"
#include "analysis/k_weighting.h"
#include "analysis/loudness.h"
#include "analysis/scratch_arrays.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zel {

namespace {

// The left and the right value of one frame, worked on together. Each lane
// takes exactly the operations a scalar value would (no fused multiply-add,
// no reordering), so a lane's result is the scalar result bit for bit.
#if defined(__SSE2__)
struct Pair {
    __m128d v;
};
inline Pair pairOf(double l, double r) { return {_mm_set_pd(r, l)}; }
inline Pair splat(double a) { return {_mm_set1_pd(a)}; }
inline Pair operator+(Pair a, Pair b) { return {_mm_add_pd(a.v, b.v)}; }
inline Pair operator-(Pair a, Pair b) { return {_mm_sub_pd(a.v, b.v)}; }
inline Pair operator*(Pair a, Pair b) { return {_mm_mul_pd(a.v, b.v)}; }
inline double leftOf(Pair p) { return _mm_cvtsd_f64(p.v); }
inline double rightOf(Pair p) { return _mm_cvtsd_f64(_mm_unpackhi_pd(p.v, p.v)); }
#else
struct Pair {
    double l, r;
};
inline Pair pairOf(double l, double r) { return {l, r}; }
inline Pair splat(double a) { return {a, a}; }
inline Pair operator+(Pair a, Pair b) { return {a.l + b.l, a.r + b.r}; }
inline Pair operator-(Pair a, Pair b) { return {a.l - b.l, a.r - b.r}; }
inline Pair operator*(Pair a, Pair b) { return {a.l * b.l, a.r * b.r}; }
inline double leftOf(Pair p) { return p.l; }
inline double rightOf(Pair p) { return p.r; }
#endif

struct PairBiquad {
    Pair b0, b1, b2, a1, a2;
    explicit PairBiquad(const Biquad& q)
        : b0(splat(q.b0)), b1(splat(q.b1)), b2(splat(q.b2)), a1(splat(q.a1)), a2(splat(q.a2)) {}
};

// runBiquad on both channels at once.
inline Pair runPair(const PairBiquad& q, Pair x, Pair& s1, Pair& s2) {
    const Pair y = q.b0 * x + s1;
    s1 = q.b1 * x - q.a1 * y + s2;
    s2 = q.b2 * x - q.a2 * y;
    return y;
}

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

// The largest |sample| of both channels over `count` frames.
float largestMagnitude(const float* left, const float* right, std::size_t count) {
    std::size_t i = 0;
    float m = 0.0f;
#if defined(__SSE2__)
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 acc = _mm_setzero_ps();
    for (; i + 4 <= count; i += 4) {
        acc = _mm_max_ps(acc, _mm_and_ps(_mm_loadu_ps(left + i), magnitude));
        acc = _mm_max_ps(acc, _mm_and_ps(_mm_loadu_ps(right + i), magnitude));
    }
    acc = _mm_max_ps(acc, _mm_movehl_ps(acc, acc));
    acc = _mm_max_ss(acc, _mm_shuffle_ps(acc, acc, 1));
    m = _mm_cvtss_f32(acc);
#endif
    for (; i < count; ++i) m = std::max(m, std::max(std::fabs(left[i]), std::fabs(right[i])));
    return m;
}

// Counts a run once, when it reaches its third sample.
inline void countClipped(double x, int& counter, int& runs) {
    if (std::fabs(x) >= kClipLevel) {
        if (++counter == 3) ++runs;
    } else {
        counter = 0;
    }
}

// The 400 ms and 3 s running sums of the weighted power. One ring holds the
// last values (3 s of them when the stretch has a short-term value, else
// 400 ms); a value leaves a sum when it is as old as the sum's window. Before
// a window is full, zero leaves it, as from a ring that started cleared.
class PowerWindows {
public:
    PowerWindows(std::uint64_t n400, std::uint64_t n3, std::uint64_t frames)
        : n400_(n400), n3_(n3), shortTerm_(n3 <= frames) {
        const std::uint64_t size = shortTerm_ ? n3 : (n400 <= frames ? n400 : 0);
        size_ = static_cast<std::size_t>(size);
        if (size_ > 0) ring_ = scratchArray(ScratchArray::WeightedPower, size_);
        older_ = size_ > 0 ? static_cast<std::size_t>(size_ - n400 % size_) % size_ : 0;
    }
    void push(double z, std::uint64_t i) {
        if (size_ == 0) return;
        momentary_ += z - (i >= n400_ ? ring_[older_] : 0.0);
        if (shortTerm_) shortTermSum_ += z - (i >= n3_ ? ring_[pos_] : 0.0);
        ring_[pos_] = z;
        if (++pos_ == size_) pos_ = 0;
        if (++older_ == size_) older_ = 0;
    }
    double momentary() const { return momentary_; }
    double shortTerm() const { return shortTermSum_; }

private:
    std::uint64_t n400_, n3_;
    bool shortTerm_;
    std::size_t size_ = 0;
    double* ring_ = nullptr;
    std::size_t pos_ = 0;    // where the newest value goes; holds the one n3 samples old
    std::size_t older_ = 0;  // the value n400 samples old
    double momentary_ = 0.0, shortTermSum_ = 0.0;
};

template <unsigned kParts>
void samplePass(const float* left, const float* right, std::uint64_t frames, double sampleRate, SamplePass& pass) {
    constexpr bool kLoudness = (kParts & kPassLoudness) != 0;
    constexpr bool kLevels = (kParts & kPassLevels) != 0;
    constexpr bool kStereo = (kParts & kPassStereo) != 0;
    constexpr bool kEnvelope = (kParts & kPassEnvelope) != 0;

    LoudnessBlocks& blocks = pass.blocks;
    blocks.blockPowers.clear();
    blocks.momentary.clear();
    blocks.shortTerm.clear();

    std::uint64_t shortTermStart = 0, n400 = 1, hop = 1, n3 = 1;
    KWeighting k;
    if constexpr (kLoudness) {
        k = kWeightingFor(sampleRate);
        shortTermStart = samplesIn(3.0, sampleRate, frames, 0);
        n400 = samplesIn(0.4, sampleRate, frames, 1);
        hop = samplesIn(0.1, sampleRate, frames, 1);
        n3 = samplesIn(3.0, sampleRate, frames, 1);
        if (frames >= n400) {
            const std::size_t expected = static_cast<std::size_t>((frames - n400) / hop + 1);
            blocks.blockPowers.reserve(expected);
            blocks.momentary.reserve(expected);
            if (frames >= n3) blocks.shortTerm.reserve(static_cast<std::size_t>((frames - n3) / hop + 2));
        }
    }
    PowerWindows windows(kLoudness ? n400 : 1, kLoudness ? n3 : 1, kLoudness ? frames : 0);
    const PairBiquad shelf(k.shelf), highPass(k.highPass);
    Pair s1 = splat(0.0), s2 = splat(0.0), s3 = splat(0.0), s4 = splat(0.0);  // shelf state, high-pass state

    float peak = 0.0f;
    double midSum = 0.0, squareSum = 0.0;
    int leftRun = 0, rightRun = 0, runs = 0;
    Pair channelSquares = splat(0.0);  // sums of L^2 and R^2
    Pair midSideSquares = splat(0.0);  // sums of M^2 and S^2
    double slr = 0.0;

    double* env = nullptr;
    double a = 0.0, oneMinusA = 0.0, e = 0.0;
    if constexpr (kEnvelope) {
        env = scratchArray(ScratchArray::Envelope, static_cast<std::size_t>(frames));
        a = std::exp(-1.0 / (0.003 * sampleRate));
        oneMinusA = 1.0 - a;
    }

    // The sample peak and the clipped runs are taken a chunk at a time: the
    // peak as the largest magnitude of the chunk, four samples per operation,
    // and the runs only in a chunk that holds a sample at the clip level (in
    // any other chunk every sample ends the run it may continue).
    constexpr std::uint64_t kChunk = 32;
    std::uint64_t nextEmission = n400;
    for (std::uint64_t i = 0; i < frames;) {
        const std::uint64_t chunkEnd = std::min(frames, i + kChunk);
        if constexpr (kLevels) {
            const float chunkPeak = largestMagnitude(left + i, right + i, static_cast<std::size_t>(chunkEnd - i));
            peak = std::max(peak, chunkPeak);
            if (chunkPeak >= kClipLevel) {
                for (std::uint64_t j = i; j < chunkEnd; ++j) {
                    countClipped(left[j], leftRun, runs);
                    countClipped(right[j], rightRun, runs);
                }
            } else {
                leftRun = 0;
                rightRun = 0;
            }
        }
        for (; i < chunkEnd; ++i) {
            const double l = left[i];
            const double r = right[i];
            const Pair x = pairOf(l, r);
            const Pair squares = x * x;
            if constexpr (kLevels) {
                midSum += (l + r) / 2.0;
                squareSum += leftOf(squares) + rightOf(squares);
            }
            if constexpr (kStereo) {
                channelSquares = channelSquares + squares;
                slr += l * r;
                const Pair midSide = pairOf((l + r) / 2.0, (l - r) / 2.0);
                midSideSquares = midSideSquares + midSide * midSide;
            }
            if constexpr (kEnvelope) {
                e = e * a + std::max(std::fabs(l), std::fabs(r)) * oneMinusA;
                env[i] = e;
            }
            if constexpr (kLoudness) {
                const Pair y = runPair(highPass, runPair(shelf, x, s1, s2), s3, s4);
                const Pair y2 = y * y;
                const double z = leftOf(y2) + rightOf(y2);
                windows.push(z, i);
                const std::uint64_t count = i + 1;
                if (count == nextEmission) {
                    const double power = windows.momentary() / static_cast<double>(n400);
                    blocks.blockPowers.push_back(power);
                    blocks.momentary.push_back(blockLoudness(power));
                    if (count >= shortTermStart)
                        blocks.shortTerm.push_back(blockLoudness(windows.shortTerm() / static_cast<double>(n3)));
                    nextEmission += hop;
                }
            }
        }
    }
    if constexpr (kLevels) pass.levels = SampleLevels{peak, midSum, squareSum, runs};
    if constexpr (kStereo)
        pass.stereo = StereoSums{leftOf(channelSquares), rightOf(channelSquares), slr, leftOf(midSideSquares),
                                 rightOf(midSideSquares)};
    pass.envelope = env;
}

using PassFunction = void (*)(const float*, const float*, std::uint64_t, double, SamplePass&);

template <unsigned... kAll>
constexpr auto passTable(std::integer_sequence<unsigned, kAll...>) {
    return std::array<PassFunction, sizeof...(kAll)>{&samplePass<kAll>...};
}

}  // namespace

void runSamplePass(const float* left, const float* right, std::uint64_t frames, double sampleRate, unsigned parts,
                   SamplePass& pass) {
    static constexpr auto table = passTable(std::make_integer_sequence<unsigned, 16>{});
    table[parts & 15u](left, right, frames, sampleRate, pass);
}

}  // namespace zel
