// The texts of the instruments readout for one analysis report: seven lines
// of figures, the eight octave-band levels and the capture line. Portable.
#pragma once

#include <array>
#include <string>

#include "analysis/feature_report.h"

namespace zel {

struct InstrumentLines {
    std::array<std::string, 7> figures;  // loudness, level, spectrum, pitch, dynamics, stereo, issue lines
    std::string bands;                   // eight "%7.1f" joined
    std::string capture;                 // "CAPTURE %.1f s" and " (full)" when full
};

// A level that could not be measured (not finite) reads -120; any other
// figure that is not finite reads 0.
InstrumentLines instrumentLines(const FeatureReport& report);

}  // namespace zel
