// The pending parameter changes of a hosted instance, filled by setParameter
// and by the plug-in's own edits and drained by the next processing block.
#include "vst3host/hosted_instance.h"

namespace vst3host {

void queueParameterChange(HostedInstance& in, std::uint32_t id, double value) {
    std::lock_guard<std::mutex> guard(in.lock);
    if (in.pendingCount >= kMaxPendingChanges) return;
    in.pending[static_cast<size_t>(in.pendingCount++)] = PendingChange{id, value};
    in.pendingQueued.store(true, std::memory_order_relaxed);  // published by the unlock
}

}  // namespace vst3host
