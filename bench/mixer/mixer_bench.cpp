// The eight-strip sum of 512-frame stereo blocks with built-in strips only
// (gain, pan, mute and solo as a session would set them), as a fraction of
// real time on one core at 48 kHz. Also the single channel strip.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "mixer/mixer.h"

namespace {

constexpr int kFrames = 512;
constexpr double kRate = 48000.0;

double secondsFor(int blocks, const std::function<void()>& block) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < blocks; ++i) block();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    zel::Mixer mixer;
    mixer.prepareMixer(kRate, kFrames);
    for (int k = 0; k < 8; ++k) {
        mixer.setChannelGain(k, -3.0 + k);
        mixer.setChannelPan(k, -70.0 + 20.0 * k);
    }
    mixer.setChannelFlag(6, zel::ChannelFlag::Mute, true);

    std::vector<std::vector<float>> left(8, std::vector<float>(kFrames)), right(8, std::vector<float>(kFrames));
    for (int k = 0; k < 8; ++k)
        for (int i = 0; i < kFrames; ++i) {
            left[k][i] = static_cast<float>(std::sin(0.01 * (i + 1) * (k + 1)));
            right[k][i] = static_cast<float>(std::cos(0.013 * (i + 1) * (k + 1)));
        }
    const float* inL[8];
    const float* inR[8];
    for (int k = 0; k < 8; ++k) {
        inL[k] = left[k].data();
        inR[k] = right[k].data();
    }
    std::vector<float> outL(kFrames), outR(kFrames);
    volatile float sink = 0.0f;

    const int blocks = 200000;  // about 35 minutes of audio
    for (int i = 0; i < 2000; ++i) mixer.processMixerSum(inL, inR, 8, outL.data(), outR.data(), kFrames);
    const double sum = secondsFor(blocks, [&] {
        mixer.processMixerSum(inL, inR, 8, outL.data(), outR.data(), kFrames);
        sink = sink + outL[7];
    });
    const double strip = secondsFor(blocks, [&] {
        mixer.processChannelStrip(3, inL[3], inR[3], outL.data(), outR.data(), kFrames);
        sink = sink + outR[9];
    });
    const double audio = blocks * kFrames / kRate;
    std::printf("{\"blocks\":%d,\"frames\":%d,\"audioSeconds\":%.1f,"
                "\"sumSeconds\":%.4f,\"sumRealTimePercent\":%.5f,\"sumNsPerBlock\":%.1f,"
                "\"stripSeconds\":%.4f,\"stripRealTimePercent\":%.5f,\"stripNsPerBlock\":%.1f}\n",
                blocks, kFrames, audio, sum, 100.0 * sum / audio, 1e9 * sum / blocks, strip,
                100.0 * strip / audio, 1e9 * strip / blocks);
    return 0;
}
