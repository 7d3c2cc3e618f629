// The rack file: the first instance of the process keeps its rack in
// rack.json under APPDATA\ZELAnalyzer.
#pragma once

#include <cstddef>

#include "mixer/rack.h"

namespace zel {

// Larger rack files are refused unread.
constexpr std::size_t kMaxRackFileBytes = 8u << 20;

// Reads the file at rack.filePath into a fresh rack; only when it is accepted
// are its slots, edges, channels, terminal positions and flags copied into
// `rack`. A file that cannot be read or is refused leaves `rack` untouched
// (a refused one is logged).
bool loadRackFile(Rack& rack);

// Writes the rack to rack.filePath so that a crash or a full disk never leaves
// a truncated file behind. A rack without slots never replaces a file whose
// "slots" array holds any. False when nothing was written.
bool saveRackFile(const Rack& rack);

}  // namespace zel
