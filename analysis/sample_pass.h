// One pass over the samples of a stretch that gathers everything the
// measurement builds by a sequential scan: the K-weighted block lists, the
// sample levels, the stereo sums and the dynamics envelope.
//
// The K-weighting's feedback keeps the processor waiting on each sample's
// result before the next can start; the other scans are cheap arithmetic that
// fills that waiting time, so together they cost little more than the filter
// alone. Every sum is accumulated in sample order with the same operations as
// a scan of its own would use, so the figures are the same to the last bit.
#pragma once

#include <cstdint>
#include <vector>

namespace zel {

// The K-weighted block values of one stretch: a 400 ms (momentary) block every
// 100 ms from 400 ms on, and a 3 s (short-term) value at the same points from
// 3 s on.
struct LoudnessBlocks {
    std::vector<double> blockPowers;  // mean square of each momentary block
    std::vector<double> momentary;    // momentary loudness, LUFS
    std::vector<double> shortTerm;    // short-term loudness, LUFS
};

struct SampleLevels {
    float peak = 0.0f;       // largest |sample| of either channel
    double midSum = 0.0;     // sum of (L + R) / 2
    double squareSum = 0.0;  // sum of L^2 + R^2
    int clippedRuns = 0;     // runs of three or more samples at or above the clip level, per channel
};

struct StereoSums {
    double sll = 0.0, srr = 0.0, slr = 0.0;  // sums of L^2, R^2, L*R
    double smm = 0.0, sss = 0.0;             // sums of ((L+R)/2)^2, ((L-R)/2)^2
};

// What a pass gathers; any combination.
enum SamplePassPart : unsigned {
    kPassLoudness = 1,  // block lists; the sample rate must be at least 8000 Hz
    kPassLevels = 2,
    kPassStereo = 4,
    kPassEnvelope = 8,  // the 3 ms peak envelope of both channels
};

struct SamplePass {
    LoudnessBlocks blocks;
    SampleLevels levels;
    StereoSums stereo;
    // `frames` envelope values: the calling thread's scratch array, valid
    // until the thread runs another pass with an envelope.
    const double* envelope = nullptr;
};

// A sample counts as clipped at 0.9995 in magnitude. Samples are floats and
// the float nearest 0.9995 lies just below it, so the level is taken in single
// precision: a sample written as 0.9995 counts.
constexpr double kClipLevel = static_cast<double>(0.9995f);

void runSamplePass(const float* left, const float* right, std::uint64_t frames, double sampleRate, unsigned parts,
                   SamplePass& pass);

}  // namespace zel
