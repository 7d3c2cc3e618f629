#include "shell/instance_state.h"

#include <exception>
#include <mutex>
#include <vector>

#include "base/log.h"
#include "mixer/instance_context.h"
#include "mixer/node_states.h"
#include "mixer/session.h"
#include "shell/state_blob.h"
#include "vst3host/hosted_editor.h"

namespace zel {
namespace {

void closeEditors(NodeGraph& graph) {
    for (std::int32_t i = 0; i < graph.nodeCount(); ++i) {
        vst3host::HostedInstance* instance = graph.getInstance(i);  // takes the graph lock
        if (instance != nullptr) vst3host::closeEditorNoWait(instance);
    }
}

// The mixer restore: the rack's channels go to the shared mixer unless it
// already holds a plug-in; class ids resolved from the modules are kept.
void restoreMixer(InstanceContext& context) {
    if (context.session == nullptr || context.mixer == nullptr) return;
    Rack rack;
    {
        std::lock_guard<std::recursive_mutex> document(context.documentLock);
        rack = context.rack;
    }
    context.mixer->applyRackChannels(rack);
    std::lock_guard<std::recursive_mutex> document(context.documentLock);
    context.rack.channels = rack.channels;
}

}  // namespace

std::string serializeState(InstanceContext& context) {
    const std::uint64_t id = context.peerId.load();
    try {
        Rack rack;
        {
            std::lock_guard<std::recursive_mutex> document(context.documentLock);
            rack = context.rack;
        }
        if (context.mixer != nullptr) syncRackChannels(rack, *context.mixer);
        return composeState(id, context.channel.load(), context.mixerRole.load(), writeRack(rack),
                            saveNodeStates(context.graph));
    } catch (const std::exception&) {
        logLine("state: serialization threw - saving a minimal blob");
        return minimalState(id);
    }
}

bool applyState(InstanceContext& context, const std::string& text) {
    // Everything is read and checked before the context is touched.
    ParsedState state;
    if (!parseState(text, state)) return false;
    {
        std::lock_guard<std::recursive_mutex> document(context.documentLock);
        state.rack.filePath = context.rack.filePath;
        context.rack = std::move(state.rack);
        context.stateApplied = true;
        context.lastAppliedText = text;
    }
    closeEditors(context.graph);
    rebuildGraphFromRack(context);
    restoreNodeStates(context.graph, state.slotStates);
    restoreMixer(context);
    if (state.busMode >= kRoleSumming && state.busMode <= kRoleNeither) {
        setRoleAndTrack(context, state.busMode, state.track);
    } else if (state.track >= 0) {
        setRoleAndTrack(context, kRoleChannel, state.track);
    }
    publish(context);
    return true;
}

void restorePendingState(InstanceContext& context) {
    bool rackHasSlots = false;
    {
        std::lock_guard<std::recursive_mutex> document(context.documentLock);
        rackHasSlots = !context.rack.slots.empty();
    }
    if (context.graph.nodeCount() == 0 && rackHasSlots) rebuildGraphFromRack(context);
    // A new sample rate or block size reloads every hosted plug-in; each one
    // gets back the state it had, so a restored project keeps its settings.
    if (context.graph.reconfigurePending()) {
        const std::vector<std::string> states = saveNodeStates(context.graph);
        closeEditors(context.graph);
        if (context.graph.reloadPlugins()) restoreNodeStates(context.graph, states);
    }
    restoreMixer(context);
}

}  // namespace zel
