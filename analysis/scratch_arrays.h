// Work arrays a thread keeps from one measurement to the next. The longest
// ones (the loudness window, the dynamics envelope) are megabytes, the
// pitch search's transforms a few hundred kilobytes: taken
// fresh from the system on every call they cost more in page faults and
// clearing than the arithmetic done in them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zel {

enum class ScratchArray { WeightedPower, Envelope, AutocorrelationRe, AutocorrelationIm, Count };

// The calling thread's array `which`, at least `size` doubles long. Its
// contents are whatever the last user left there. Valid until the same
// thread asks for the same array again.
double* scratchArray(ScratchArray which, std::size_t size);

// Grows the calling thread's arrays whose length follows the stretch to
// stretches of `frames` samples now. A caller whose stretches grow call by
// call (the worker while the capture fills) then does not move them, and
// take fresh pages from the system, at every call.
void reserveScratchArrays(std::uint64_t frames);

}  // namespace zel
