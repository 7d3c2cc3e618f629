// Every figure measured on one stretch of stereo audio.
#pragma once

#include <array>
#include <cstdint>
#include <limits>

namespace zel {

// Third-octave centre frequencies, 20 Hz ... 20 kHz.
constexpr std::array<double, 31> kThirdOctaveCentresHz = {
    20,   25,   31.5, 40,   50,   63,   80,    100,   125,   160,   200,
    250,  315,  400,  500,  630,  800,  1000,  1250,  1600,  2000,  2500,
    3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000};

// Octave centre frequencies, 63 Hz ... 8 kHz.
constexpr std::array<double, 8> kOctaveCentresHz = {63, 125, 250, 500, 1000, 2000, 4000, 8000};

// A plain value record. Levels in dB (dBFS for sample levels), loudness in
// LUFS, loudness range in LU, frequencies in Hz, times in milliseconds. Each
// field starts at the value it keeps when its group did not run or found
// nothing.
struct FeatureRecord {
    double sampleRate = 0.0;
    std::uint64_t frames = 0;

    // Loudness and levels.
    double integratedLufs = -std::numeric_limits<double>::infinity();
    double shortTermMaxLufs = -120.0;
    double momentaryMaxLufs = -120.0;
    double rangeLu = 0.0;
    double truePeakDbtp = -120.0;
    double samplePeakDb = -120.0;
    double rmsDb = -120.0;
    double headroomDb = -120.0;
    double dcOffset = 0.0;
    std::int32_t clippedRunCount = 0;
    std::int32_t gatedBlockCount = 0;
    std::int32_t nonFiniteSampleCount = 0;

    // Spectrum.
    std::array<double, 31> bandsDb{};
    std::array<double, 8> bandsDb8{};
    double rolloff85Hz = 0.0;
    double centroidHz = 0.0;
    double tiltDbPerOctave = 0.0;
    double flatness = 0.0;
    double lowEnergyRatio = 0.0;
    double highEnergyRatio = 0.0;
    bool broadband = false;

    // Pitch.
    bool pitched = false;
    double f0Hz = 0.0;
    std::array<double, 12> partialsDb{};
    double harmonicityRatio = 0.0;
    double confidence = 0.0;

    // Dynamics.
    double attackMs = 0.0;
    double decayMs = 0.0;
    double releaseMs = 0.0;
    std::int32_t transientCount = 0;
    double crestDb = 0.0;

    // Stereo.
    double correlation = 1.0;
    double width = 0.0;
    double balance = 0.0;
    double monoLossDb = 0.0;

    // Technical issues.
    bool clipping = false;
    bool dcOffsetProblem = false;
    bool rumble = false;
    bool nearNyquist = false;

    bool operator==(const FeatureRecord&) const = default;
};

}  // namespace zel
