/*
 * Checks the power-of-two transform against a direct DFT and its own variants. Random complex
 * inputs of sizes 1 to 4096 must match naiveDft. Sizes that are not powers of two must be refused,
 * with the buffers left untouched. The two-real-signal power helpers must agree with separate
 * transforms, and bit-reversed input must give identical bits. Threads racing on a size's first
 * use must all get the single-thread result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "analysis/fft.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Direct DFT with the same kernel, e^(-j*2*pi*k*m/n).
void naiveDft(const std::vector<double>& re, const std::vector<double>& im, std::vector<double>& outRe,
              std::vector<double>& outIm) {
    const std::size_t n = re.size();
    outRe.assign(n, 0.0);
    outIm.assign(n, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        for (std::size_t m = 0; m < n; ++m) {
            // Reducing k*m modulo n before scaling keeps the angle in (-2pi, 0], so cos and sin
            // stay accurate when k*m is large; for n=8, k=5, m=3 the product 15 becomes 7 and the
            // angle -7pi/4.
            const double a = -2.0 * kPi * static_cast<double>((k * m) % n) / static_cast<double>(n);
            // Real and imaginary parts of the complex product (re + j*im)(cos a + j*sin a).
            outRe[k] += re[m] * std::cos(a) - im[m] * std::sin(a);
            outIm[k] += re[m] * std::sin(a) + im[m] * std::cos(a);
        }
    }
}

TEST(Fft, MatchesTheDirectTransformForEverySmallSize) {
    // A fixed seed makes every run draw the same inputs.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    // Up to sizes whose early stages run in cache blocks and whose later
    // stages are swept two at a time.
    for (std::size_t n = 1; n <= 4096; n *= 2) {
        std::vector<double> re(n), im(n);
        for (std::size_t i = 0; i < n; ++i) {
            re[i] = dist(rng);
            im[i] = dist(rng);
        }
        std::vector<double> wantRe, wantIm;
        naiveDft(re, im, wantRe, wantIm);
        ASSERT_TRUE(zel::fftForward(re.data(), im.data(), n));
        for (std::size_t k = 0; k < n; ++k) {
            // The tolerance scales with n because each bin sums n terms of magnitude up to about
            // 1.4; at n=4096 it allows about 4.1e-6.
            ASSERT_NEAR(re[k], wantRe[k], 1e-9 * static_cast<double>(n)) << "n=" << n << " k=" << k;
            ASSERT_NEAR(im[k], wantIm[k], 1e-9 * static_cast<double>(n)) << "n=" << n << " k=" << k;
        }
    }
}

TEST(Fft, RefusesSizesThatAreNotPowersOfTwo) {
    std::vector<double> re(12, 1.0), im(12, 0.0);
    // Zero is refused along with 3, 6 and 12.
    for (std::size_t n : {0u, 3u, 6u, 12u}) {
        EXPECT_FALSE(zel::fftForward(re.data(), im.data(), n)) << n;
    }
    // Only an equal buffer shows that none of the refused calls wrote anything.
    EXPECT_EQ(re, std::vector<double>(12, 1.0));  // untouched
}

TEST(Fft, TwoRealSignalsGiveTheSamePowersAsSeparateTransforms) {
    const std::size_t n = 1024;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> a(n), b(n);
    for (std::size_t i = 0; i < n; ++i) {
        a[i] = dist(rng);
        b[i] = dist(rng);
    }
    // Each power array holds bins 0 to n/2 inclusive, the DC bin through the Nyquist bin.
    std::vector<double> re = a, im = b, powerA(n / 2 + 1), powerB(n / 2 + 1);
    ASSERT_TRUE(zel::fftTwoRealPowers(re.data(), im.data(), n, powerA.data(), powerB.data()));
    // Added in place from the joint transform: the same sum to the last bit.
    std::vector<double> jointRe = a, jointIm = b, sum(n / 2 + 1, 0.25);
    ASSERT_TRUE(zel::fftForward(jointRe.data(), jointIm.data(), n));
    // The sum starts at 0.25, so it shows the powers are added to the existing contents rather
    // than overwriting them.
    zel::addTwoRealPowers(jointRe.data(), jointIm.data(), n, sum.data());
    // Exact equality needs the same rounding: 0.25 plus the already summed pair, in that order.
    for (std::size_t k = 0; k <= n / 2; ++k) ASSERT_EQ(sum[k], 0.25 + (powerA[k] + powerB[k])) << k;
    for (int which = 0; which < 2; ++which) {
        // Each signal transformed alone with a zero imaginary part gives the reference power for
        // its bins.
        std::vector<double> r = which == 0 ? a : b, i(n, 0.0);
        zel::fftForward(r.data(), i.data(), n);
        const std::vector<double>& got = which == 0 ? powerA : powerB;
        for (std::size_t k = 0; k <= n / 2; ++k)
            ASSERT_NEAR(got[k], r[k] * r[k] + i[k] * i[k], 1e-8 * (1.0 + got[k])) << which << " " << k;
    }
}

TEST(Fft, InputInReversedOrderGivesTheSameBits) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (std::size_t n = 1; n <= (std::size_t(1) << 14); n *= 2) {
        std::vector<double> re(n), im(n);
        for (std::size_t i = 0; i < n; ++i) {
            re[i] = dist(rng);
            im[i] = dist(rng);
        }
        const std::uint32_t* reversed = zel::fftBitReversal(n);
        ASSERT_NE(reversed, nullptr) << n;
        std::vector<double> reversedRe(n), reversedIm(n);
        for (std::size_t i = 0; i < n; ++i) {
            // Scattering each sample to its table index builds the input in reversed order.
            reversedRe[reversed[i]] = re[i];
            reversedIm[reversed[i]] = im[i];
        }
        ASSERT_TRUE(zel::fftForward(re.data(), im.data(), n));
        ASSERT_TRUE(zel::fftForwardReversed(reversedRe.data(), reversedIm.data(), n));
        // EXPECT_EQ on the vectors demands bit-identical output, not merely close values.
        EXPECT_EQ(reversedRe, re) << n;
        EXPECT_EQ(reversedIm, im) << n;
    }
    EXPECT_EQ(zel::fftBitReversal(12), nullptr);
}

// Four threads use a size first at the same moment, while its tables are
// built. Each must get exactly what a single thread gets once the tables are
// there, and that must be the transform itself (checked against the direct
// sum at a few bins, so tables that are wrong for everyone cannot pass).
TEST(Fft, ConcurrentFirstUseOfOneSizeGivesTheSingleThreadResult) {
    const std::size_t n = std::size_t(1) << 15;  // a size no other test uses
    std::vector<double> input(n);
    for (std::size_t i = 0; i < n; ++i) input[i] = std::sin(0.01 * static_cast<double>(i * i % 977));
    std::vector<double> results[4];
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread works on its own copies, and results[t] is read only after join.
        threads.emplace_back([&, t] {
            std::vector<double> re = input, im(n, 0.0);
            zel::fftForward(re.data(), im.data(), n);
            results[t] = re;
        });
    }
    for (auto& th : threads) th.join();

    // This run comes after the tables exist, so it is the single-thread reference.
    std::vector<double> re = input, im(n, 0.0);
    ASSERT_TRUE(zel::fftForward(re.data(), im.data(), n));
    for (int t = 0; t < 4; ++t) EXPECT_EQ(results[t], re) << "thread " << t;
    // Only a few bins are checked, each costing one O(n) sum: DC, the Nyquist bin n/2 and bins
    // near both ends.
    for (std::size_t k : {std::size_t(0), std::size_t(1), std::size_t(977), std::size_t(4096), n / 2 - 1, n / 2,
                          n - 3}) {
        double sumRe = 0.0, sumIm = 0.0;
        for (std::size_t m = 0; m < n; ++m) {
            const double a = -2.0 * kPi * static_cast<double>((k * m) % n) / static_cast<double>(n);
            sumRe += input[m] * std::cos(a);
            sumIm += input[m] * std::sin(a);
        }
        EXPECT_NEAR(re[k], sumRe, 1e-9 * static_cast<double>(n)) << "bin " << k;
        EXPECT_NEAR(im[k], sumIm, 1e-9 * static_cast<double>(n)) << "bin " << k;
    }
}

}  // namespace
