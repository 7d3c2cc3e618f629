#include "analysis/scratch_arrays.h"

#include <vector>

namespace zel {

double* scratchArray(ScratchArray which, std::size_t size) {
    thread_local std::vector<double> arrays[static_cast<std::size_t>(ScratchArray::Count)];
    std::vector<double>& array = arrays[static_cast<std::size_t>(which)];
    if (array.size() < size) array.resize(size);
    return array.data();
}

}  // namespace zel
