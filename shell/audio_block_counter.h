// The process-wide count of processed audio blocks; the editor compares it
// between timer ticks to tell whether audio is flowing.
#pragma once

#include <cstdint>

namespace zel {

void countAudioBlock();
std::uint64_t audioBlockCount();

}  // namespace zel
