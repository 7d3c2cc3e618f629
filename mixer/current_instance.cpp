/*
 * Keeps the current instance id in one process-wide atomic. Setting it logs only when the id
 * really changes, so repeated clicks on one editor stay quiet.
 */
#include "mixer/current_instance.h"

#include <atomic>

#include "base/log.h"

namespace zel {
namespace {
std::atomic<std::uint64_t> current{0};
}

void setCurrentInstance(std::uint64_t peerId) {
    if (current.exchange(peerId) != peerId)
        logLinef("ui: current instance id=%llu", static_cast<unsigned long long>(peerId));
}

std::uint64_t currentInstance() { return current.load(); }

}  // namespace zel
