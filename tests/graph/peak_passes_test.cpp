// Every form of the peak passes against a plain sample-by-sample reference:
// the same bits in the written buffer and in the peak, for block lengths
// around each form's group sizes and for samples that are infinite, NaN,
// negative zero or denormal. The AVX and AVX-512 forms are checked where the
// processor has them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "graph/peak_passes.h"

namespace {

using zel::PeakPasses;

std::uint32_t bitsOfSample(float x) {
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

float largerMagnitude(float x, float peak) { return std::fabs(x) > peak ? std::fabs(x) : peak; }

// Signals that hold the awkward values at positions that land in every part of
// a pass: the strided groups, the single groups and the scalar tail.
std::vector<float> passSignal(const std::string& kind, std::size_t frames, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> x(frames);
    for (float& v : x) v = uniform(random);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float denormal = std::numeric_limits<float>::denorm_min() * 3.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        if (kind == "negative zeros") x[i] = i % 3 == 0 ? -0.0f : 0.0f;
        if (kind == "denormals") x[i] = (i % 2 ? -denormal : denormal) * static_cast<float>(i % 7 + 1);
        if (kind == "infinities" && i % 5 == 2) x[i] = i % 2 ? -inf : inf;
        if (kind == "NaNs" && i % 3 == 1) x[i] = i % 2 ? -nan : nan;
        if (kind == "NaN last" && i + 1 == frames) x[i] = nan;
    }
    return x;
}

struct PassForm {
    const char* name;
    PeakPasses passes;
};

TEST(PeakPasses, EveryFormGivesTheReferenceBits) {
    std::vector<PassForm> forms = {{"baseline", zel::baselinePeakPasses()}, {"chosen", zel::peakPasses()}};
    const PeakPasses avx = zel::avxPeakPasses();
    if (avx.scan != nullptr)
        forms.push_back({"AVX", avx});
    else
        std::printf("this processor or compiler has no AVX form\n");
    const PeakPasses avx512 = zel::avx512PeakPasses();
    if (avx512.scan != nullptr)
        forms.push_back({"AVX-512", avx512});
    else
        std::printf("this processor or compiler has no AVX-512 form\n");

    const char* kinds[] = {"random", "negative zeros", "denormals", "infinities", "NaNs", "NaN last"};
    const std::size_t lengths[] = {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40, 47, 63, 64, 65, 80, 95, 127, 128, 129, 512, 515};
    for (const PassForm& form : forms) {
        for (const char* kind : kinds) {
            for (std::size_t frames : lengths) {
                const std::string where = std::string(form.name) + ", " + kind + ", " + std::to_string(frames) + " frames";
                const std::vector<float> src = passSignal(kind, frames, 1 + static_cast<std::uint32_t>(frames));
                const std::vector<float> before = passSignal(kind, frames, 1000 + static_cast<std::uint32_t>(frames));

                std::vector<float> fromZero(frames, 123.0f), expectFromZero(frames);
                std::vector<float> adding = before, expectAdding(frames);
                float peakFromZero = 0.0f, peakAdding = 0.0f, peakScan = 0.0f;
                for (std::size_t i = 0; i < frames; ++i) {
                    expectFromZero[i] = 0.0f + src[i];
                    expectAdding[i] = before[i] + src[i];
                    peakFromZero = largerMagnitude(expectFromZero[i], peakFromZero);
                    peakAdding = largerMagnitude(expectAdding[i], peakAdding);
                    peakScan = largerMagnitude(src[i], peakScan);
                }

                EXPECT_EQ(bitsOfSample(form.passes.sumFromZero(fromZero.data(), src.data(), frames)), bitsOfSample(peakFromZero))
                    << where;
                EXPECT_EQ(bitsOfSample(form.passes.sumAdding(adding.data(), src.data(), frames)), bitsOfSample(peakAdding)) << where;
                EXPECT_EQ(bitsOfSample(form.passes.scan(src.data(), frames)), bitsOfSample(peakScan)) << where;
                for (std::size_t i = 0; i < frames; ++i) {
                    ASSERT_EQ(bitsOfSample(fromZero[i]), bitsOfSample(expectFromZero[i])) << where << ", sum from zero at " << i;
                    ASSERT_EQ(bitsOfSample(adding[i]), bitsOfSample(expectAdding[i])) << where << ", adding sum at " << i;
                }

                // In place, as a node's own buffer is settled: -0 must come out +0.
                std::vector<float> inPlace = src;
                EXPECT_EQ(bitsOfSample(form.passes.sumFromZero(inPlace.data(), inPlace.data(), frames)), bitsOfSample(peakFromZero))
                    << where << ", in place";
                for (std::size_t i = 0; i < frames; ++i)
                    ASSERT_EQ(bitsOfSample(inPlace[i]), bitsOfSample(expectFromZero[i])) << where << ", in place at " << i;
            }
        }
    }
}

}  // namespace
