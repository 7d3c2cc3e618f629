// Sample-rate conversion of a source's audio to the processing rate: a
// windowed-sinc (Kaiser) interpolator in polyphase form. The ratio is taken
// as out/in = L/M with L at most kMaxPhases (exact for every common pair of
// rates: 44.1 kHz to 48 kHz is 160/147); one filter phase per L.
//
// The low-pass sits at the lower of the two rates: flat within 0.001 dB up to
// 0.45 x that rate, at least 110 dB down from 0.5 x that rate on, so images
// (going up) and aliases (going down) stay 100 dB below the signal.
//
// design() allocates and runs off the audio thread; convert() only reads
// the table and allocates nothing.
#pragma once

#include <cstdint>
#include <vector>

namespace araplugin {

class RateConverter {
public:
    static constexpr std::int64_t kMaxPhases = 4096;
    // The largest filter table designed (8 MiB); a pair of rates that needs
    // more (a very steep fall in rate with an awkward ratio) is refused.
    static constexpr std::int64_t kMaxTableFloats = std::int64_t(1) << 21;

    // False (and no table) for a rate that is not positive and finite, or
    // one whose table would exceed kMaxTableFloats.
    bool design(double inRate, double outRate);
    bool designed() const { return !table_.empty(); }

    // Input frames the filter reaches on each side of an output frame.
    std::int64_t halfWidth() const { return half_; }
    // Input position (in input frames) of output frame n is n * M / L.
    std::int64_t upFactor() const { return up_; }
    std::int64_t downFactor() const { return down_; }
    // Input frames needed before and after the span for `outFrames` outputs
    // whose first one sits at input frame `origin`: [origin - halfWidth() + 1,
    // origin + inputSpan(outFrames) + halfWidth()).
    std::int64_t inputSpan(std::int64_t outFrames) const;

    // Writes `outFrames` frames; output frame n is read around input frame
    // origin + n * M / L of `in` (`inFrames` long; frames outside it count as
    // silence).
    void convert(const float* in, std::int64_t inFrames, std::int64_t origin, float* out,
                 std::int64_t outFrames) const;

    // Output frame k of a whole timeline sits at input frame k * M / L.
    // inputFloor(k) is the input frame at or before it.
    std::int64_t inputFloor(std::int64_t k) const;
    // Writes output frames first .. first + outFrames - 1 of the timeline;
    // `in` holds input frames inStart .. inStart + inFrames - 1 (others count
    // as silence).
    void convertAt(const float* in, std::int64_t inStart, std::int64_t inFrames, std::int64_t first, float* out,
                   std::int64_t outFrames) const;

private:
    std::int64_t up_ = 1, down_ = 1, half_ = 0, taps_ = 0;
    std::vector<float> table_;  // up_ phases of taps_ coefficients
};

}  // namespace araplugin
