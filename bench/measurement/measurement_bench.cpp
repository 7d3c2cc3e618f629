// Prints how fast the measurement runs, as a real-time factor (audio seconds
// per CPU second of one thread), and compares the loudness group with
// libebur128 measuring integrated loudness, loudness range and true peak on
// the same buffer in the same run.
#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>
#include <vector>

#include "analysis/dynamics.h"
#include "analysis/issues.h"
#include "analysis/loudness.h"
#include "analysis/measure_features.h"
#include "analysis/pitch.h"
#include "analysis/spectrum.h"
#include "analysis/stereo.h"

namespace {

constexpr double kFs = 48000.0;
constexpr double kPi = 3.14159265358979323846;

double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Median CPU time of `runs` calls.
double medianSeconds(int runs, const std::function<void()>& work) {
    work();  // warm up: first-use tables, page faults
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double t0 = threadSeconds();
        work();
        times.push_back(threadSeconds() - t0);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Programme-like stereo material: a changing harmonic melody, a bass line,
// pink-ish noise, and drum-like hits every quarter second, panned apart.
struct Programme {
    std::vector<float> left, right;
};

Programme makeProgramme(double seconds) {
    const auto n = static_cast<std::size_t>(seconds * kFs);
    Programme p;
    p.left.resize(n);
    p.right.resize(n);
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    const double notes[] = {220.0, 246.9, 261.6, 293.7, 329.6, 293.7, 261.6, 196.0};
    double b0 = 0, b1 = 0, b2 = 0;
    double hit = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kFs;
        const double f0 = notes[static_cast<std::size_t>(t * 2.0) % 8];
        double melody = 0.0;
        for (int h = 1; h <= 6; ++h) melody += std::sin(2.0 * kPi * f0 * h * t) / (h * h);
        const double bass = std::sin(2.0 * kPi * 55.0 * t);
        const double w = uni(rng);
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        const double pink = (b0 + b1 + b2 + w * 0.1848) * 0.05;
        if (i % 12000 == 0) hit = 0.9;
        const double drum = hit * uni(rng);
        hit *= 0.9995;
        const double envelope = 0.6 + 0.4 * std::sin(2.0 * kPi * 0.25 * t);
        p.left[i] = static_cast<float>(0.25 * envelope * melody + 0.2 * bass + 0.1 * pink + 0.3 * drum);
        p.right[i] = static_cast<float>(0.15 * envelope * melody + 0.2 * bass + 0.12 * pink + 0.3 * drum);
    }
    return p;
}

struct Ebur128Result {
    double integrated = 0.0, range = 0.0, truePeak = 0.0;
};

Ebur128Result measureWithEbur128(const std::vector<float>& interleaved, std::size_t frames) {
    Ebur128Result r;
    ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(kFs),
                                     EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_float(st, interleaved.data(), frames);
    ebur128_loudness_global(st, &r.integrated);
    ebur128_loudness_range(st, &r.range);
    double peakL = 0.0, peakR = 0.0;
    ebur128_true_peak(st, 0, &peakL);
    ebur128_true_peak(st, 1, &peakR);
    r.truePeak = 20.0 * std::log10(std::max(peakL, peakR));
    ebur128_destroy(&st);
    return r;
}

void run(double seconds, int runs) {
    const Programme p = makeProgramme(seconds);
    const std::size_t frames = p.left.size();
    std::vector<float> interleaved(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        interleaved[2 * i] = p.left[i];
        interleaved[2 * i + 1] = p.right[i];
    }
    const float* l = p.left.data();
    const float* r = p.right.data();

    zel::FeatureRecord whole;
    const double tWhole = medianSeconds(runs, [&] { whole = zel::measureFeatures(l, r, frames, kFs); });
    std::printf("measureFeatures, %4.0f s stereo 48 kHz: %8.2f ms   real-time factor %7.1f\n", seconds,
                tWhole * 1e3, seconds / tWhole);

    struct Group {
        const char* name;
        void (*fn)(const float*, const float*, std::uint64_t, double, zel::FeatureRecord&);
    };
    const Group groups[] = {{"loudness", zel::measureLoudness}, {"spectrum", zel::measureSpectrum},
                            {"pitch", zel::measurePitch},       {"dynamics", zel::measureDynamics},
                            {"stereo", zel::measureStereo},     {"issues", zel::measureIssues}};
    std::printf("  by group:");
    double tLoudness = 0.0;
    for (const Group& g : groups) {
        zel::FeatureRecord rec = whole;
        const double t = medianSeconds(runs, [&] { g.fn(l, r, frames, kFs, rec); });
        if (g.fn == zel::measureLoudness) tLoudness = t;
        std::printf(" %s %.2f ms;", g.name, t * 1e3);
    }
    std::printf("\n");

    Ebur128Result ref;
    const double tRef = medianSeconds(runs, [&] { ref = measureWithEbur128(interleaved, frames); });
    std::printf("loudness group (I, LRA, true peak, levels) %4.0f s: ZEL %8.2f ms (RTF %7.1f)   "
                "libebur128 %8.2f ms (RTF %7.1f)   ZEL/libebur128 time %.2f\n",
                seconds, tLoudness * 1e3, seconds / tLoudness, tRef * 1e3, seconds / tRef, tLoudness / tRef);
    std::printf("  figures: ZEL I %.2f LUFS, LRA %.2f LU, TP %.2f dBTP;  libebur128 I %.2f LUFS, LRA %.2f LU, "
                "TP %.2f dBTP\n",
                whole.integratedLufs, whole.rangeLu, whole.truePeakDbtp, ref.integrated, ref.range, ref.truePeak);
}

}  // namespace

int main() {
#if defined(__SANITIZE_ADDRESS__)
    std::printf("note: built with AddressSanitizer; the figures are not representative\n");
#endif
    std::printf("measurement benchmark (median CPU time of one thread)\n");
    run(4.0, 21);
    run(30.0, 5);
    return 0;
}
