// Measuring one audio source of the ARA document from start to end through
// the host's reader: gated integrated loudness, the loudest 400 ms block, a
// loudness value per second, peak, RMS and correlation of the first two
// channels. Reads in chunks; the source is never held whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace araplugin {

struct SourceAnalysis {
    bool valid = false;
    std::int32_t sourceIndex = -1;
    std::string name;
    double sampleRate = 0.0;
    std::int64_t sampleCount = 0;
    double seconds = 0.0;
    double integratedLufs = -120.0;
    double maxBlockLufs = -120.0;
    double peakDbfs = -120.0;
    double rmsDb = -120.0;
    double correlation = 0.0;
    std::uint64_t gatedBlockCount = 0;
    std::vector<float> lufsPerSecond;
    std::string note;
};

// The source at `position` of the current document. False with `note` set
// when there is no document, no such source, no audio access, no reader, or
// a read failed. Any thread but the audio thread.
bool analyzeSource(int position, SourceAnalysis& out, std::string& note);

}  // namespace araplugin
