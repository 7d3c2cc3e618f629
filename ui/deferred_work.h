// When the frame painter asks for deferred work (restoring the graph from
// the rack, or reloading the hosted plug-ins of the graph and the mixer).
// The handlers close plug-in editor windows and reload plug-ins, so a
// request is posted once when the wanted work changes, never again while
// the same work stands.
#pragma once

namespace zel {

enum class DeferredWork { None, Restore, Reload };

// The work the painter wants: a restore when the graph has no nodes while
// the rack has slots, otherwise a reload when plug-ins wait to be loaded.
inline DeferredWork wantedWork(bool graphEmpty, bool rackHasSlots, bool loadsPending) {
    if (graphEmpty && rackHasSlots) return DeferredWork::Restore;
    return loadsPending ? DeferredWork::Reload : DeferredWork::None;
}

class DeferredWorkGate {
public:
    // True when `wanted` is to be posted now.
    bool shouldPost(DeferredWork wanted) {
        const bool post = wanted != DeferredWork::None && wanted != last_;
        last_ = wanted;
        return post;
    }

private:
    DeferredWork last_ = DeferredWork::None;
};

}  // namespace zel
