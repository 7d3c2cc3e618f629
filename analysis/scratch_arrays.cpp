#include "analysis/scratch_arrays.h"

#include <vector>

namespace zel {

double* scratchArray(ScratchArray which, std::size_t size) {
    thread_local std::vector<double> arrays[static_cast<std::size_t>(ScratchArray::Count)];
    std::vector<double>& array = arrays[static_cast<std::size_t>(which)];
    if (array.size() < size) {
        // A new array rather than a longer one: the old contents need not move.
        array = std::vector<double>();
        array.resize(size);
    }
    return array.data();
}

void reserveScratchArrays(std::uint64_t frames) {
    const auto size = static_cast<std::size_t>(frames);
    scratchArray(ScratchArray::WeightedPower, size);
    scratchArray(ScratchArray::Envelope, size);
}

}  // namespace zel
