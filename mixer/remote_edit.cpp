// Applying the queued edits of an instance's track on the instance's thread.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/audio_thread.h"
#include "base/log.h"
#include "graph/builtin_param.h"
#include "mixer/session.h"

namespace zel {
namespace {

// The edit's side-chain source as an integer; out-of-range values become an
// index no node has.
std::int32_t sourceOf(double x) {
    // NaN and magnitudes beyond 1e9 are caught before the cast, because converting a double
    // outside the int32 range is undefined. Fractions truncate toward zero, so 2.7 becomes 2.
    if (std::isnan(x) || x < -1e9 || x > 1e9) return -1000;
    return static_cast<std::int32_t>(x);
}

// True for no cables, or for only the direct input-to-output cable. Auto-wiring splices a new node
// only into that pass-through case, so any wiring a user made is left alone.
bool onlyPortCable(const std::vector<Cable>& cables) {
    return cables.empty() || (cables.size() == 1 && cables[0].from == kAudioInput && cables[0].to == kAudioOutput);
}

// Copies a built-in node's value into its slot.
void copyBuiltinValue(InstanceContext& context, std::int32_t index) {
    if (!context.rack.validSlot(index) || context.rack.slots[static_cast<std::size_t>(index)].builtin == 0) return;
    std::vector<ParamListEntry> params;
    if (context.graph.listParams(index, params) && !params.empty())
        context.rack.setSlotParam(index, static_cast<float>(params.front().description.currentValue));
}

// Returns true when the edit changed the graph or the rack. Document lock held.
bool applyInsert(InstanceContext& context, const RemoteEdit& edit) {
    NodeGraph& graph = context.graph;
    const std::int32_t count = graph.nodeCount();
    // An index outside 0..count-1 appends. For example, with 3 nodes an index of -1 or 7 becomes
    // position 3.
    const std::int32_t position = edit.index >= 0 && edit.index < count ? edit.index : count;
    if (edit.builtinKind != 0) {
        // A built-in that the graph refuses adds no slot either, so the rack and the graph keep
        // the same length.
        if (!graph.insertBuiltin(position, edit.builtinKind)) return false;
        context.rack.insertBuiltinSlot(position, edit.builtinKind);
    } else {
        // The slot is added whether or not the plug-in loads, so that slots and
        // nodes stay aligned; a failed node keeps its place.
        const bool loaded = graph.insertPlugin(position, edit.path, edit.name, edit.vendor, edit.classId);
        context.rack.insertPluginSlot(position, edit.path, edit.name, edit.vendor, edit.classId);
        // A plug-in that fails to load still counts as a change, because its slot was added. Only
        // the state restore is skipped.
        if (!loaded) return true;
        if (!edit.text.empty()) {
            if (vst3host::HostedInstance* instance = graph.getInstance(position))
                vst3host::restoreInstanceState(*instance, edit.text);
        }
    }
    // The position is stored when the edit sets flag (as a send does) or carries a non-negative x.
    // Otherwise the slot keeps the position its insertion gave it.
    if (edit.flag != 0 || edit.x >= 0.0)
        context.rack.setSlotPosition(position, static_cast<float>(edit.x), static_cast<float>(edit.y));
    if (edit.autoWire != 0) {
        // Removing the direct cable before adding the two new ones turns input->output into
        // input->node->output.
        if (onlyPortCable(graph.getCables())) {
            graph.removeCable(kAudioInput, kAudioOutput);
            graph.addCable(kAudioInput, position);
            graph.addCable(position, kAudioOutput);
        }
    }
    return true;
}

// Kind 9: queues an equivalent insert for the target track; a move then
// removes the node here.
bool applySend(InstanceContext& context, const RemoteEdit& edit, std::int32_t channel) {
    // A target outside the channel range, or equal to this instance's own channel, is refused with
    // no change.
    if (edit.targetTrack < 0 || edit.targetTrack >= kMixerChannels || edit.targetTrack == channel) return false;
    // The caller checked edit.index with validSlot, so this lookup is in range.
    const RackSlot& slot = context.rack.slots[static_cast<std::size_t>(edit.index)];
    RemoteEdit insert;
    insert.track = edit.targetTrack;
    insert.kind = kEditInsert;
    insert.path = slot.path;
    insert.name = slot.name;
    insert.vendor = slot.vendor;
    insert.classId = slot.classId;
    insert.builtinKind = slot.builtin;
    // Only hosted plug-ins carry saved state. A built-in travels by its kind alone, and its slot
    // parameter is not put into the insert.
    if (slot.builtin == 0) {
        if (vst3host::HostedInstance* instance = context.graph.getInstance(edit.index))
            vst3host::saveInstanceState(*instance, insert.text);
    }
    insert.x = slot.x;
    insert.y = slot.y;
    // Index -1 makes the target append the node. Flag 1 makes applyInsert store the copied x and y
    // even when x is negative.
    insert.index = -1;
    insert.flag = 1;
    // The insert goes into this context's session queue. The target track's instance applies it on
    // its own thread at its next drain.
    queueRemoteEdit(*context.session, insert);
    // A copy returns false because nothing here changed, so drain does not republish or save for
    // it.
    if (edit.flag == 1) return false;  // a copy leaves this track as it is
    context.graph.removeNode(edit.index);
    context.rack.removeSlot(edit.index);
    publish(context);
    saveOwnedRack(context);
    return true;
}

bool applyEdit(InstanceContext& context, const RemoteEdit& edit, std::int32_t channel) {
    NodeGraph& graph = context.graph;
    Rack& rack = context.rack;
    if (edit.kind == kEditInsert) return applyInsert(context, edit);
    if (edit.kind == kEditAddCable) return graph.addCable(edit.from, edit.to);
    if (edit.kind == kEditRemoveCable) return graph.removeCable(edit.from, edit.to);
    // Port moves name no node, so they are handled before the node range check below. They change
    // only rack coordinates.
    if (edit.kind == kEditMovePort) {
        if (edit.index == kAudioInput) {
            rack.masterInX = static_cast<float>(edit.x);
            rack.masterInY = static_cast<float>(edit.y);
            rack.masterInSet = true;
        } else if (edit.index == kAudioOutput) {
            rack.masterOutX = static_cast<float>(edit.x);
            rack.masterOutY = static_cast<float>(edit.y);
            rack.masterOutSet = true;
        } else {
            return false;
        }
        return true;
    }
    // The rest name a node; indexes outside the slot range are skipped.
    const std::int32_t count = graph.nodeCount();
    if (edit.index < 0 || edit.index >= count) return false;
    switch (edit.kind) {
        case kEditRemove:
            graph.removeNode(edit.index);
            rack.removeSlot(edit.index);
            return true;
        case kEditBypass:
            graph.setBypass(edit.index, edit.flag != 0);
            rack.setSlotBypass(edit.index, edit.flag != 0);
            return true;
        case kEditParam: {
            // With empty text the numeric value x is set directly. Otherwise the graph sets the
            // parameter from the text.
            const bool done = edit.text.empty() ? graph.setParam(edit.index, edit.paramId, edit.x)
                                                : graph.setParamByText(edit.index, edit.paramId, edit.text);
            // The new value of a built-in is mirrored into its slot so that a saved or rebuilt
            // rack restores it. copyBuiltinValue ignores hosted plug-ins.
            if (done) copyBuiltinValue(context, edit.index);
            return done;
        }
        case kEditMoveSlot:
            if (!rack.validSlot(edit.index)) return false;
            rack.setSlotPosition(edit.index, static_cast<float>(edit.x), static_cast<float>(edit.y));
            return true;
        case kEditOpenEditor: {
            const NodeEditorOpener opener = nodeEditorOpenerNow();
            if (opener == nullptr) return false;
            const std::string title =
                rack.validSlot(edit.index) ? rack.slots[static_cast<std::size_t>(edit.index)].name : std::string();
            opener(context, edit.index, title);
            // Opening an editor changes neither the graph nor the rack, so it returns false and
            // causes no republish or save.
            return false;
        }
        case kEditSendToTrack:
            if (!rack.validSlot(edit.index)) return false;
            return applySend(context, edit, channel);
        case kEditSideChain: {
            const std::int32_t source = sourceOf(edit.x);
            // The accepted sources are the audio input, no side-chain, or another existing node. A
            // node cannot feed its own side-chain.
            const bool accepted = source == kAudioInput || source == kNoSideChain ||
                                  (source >= 0 && source < count && source != edit.index);
            if (!accepted) return false;
            graph.setSideChain(edit.index, source);
            rack.setSlotSideChain(edit.index, source);
            return true;
        }
        case kEditIsolate: {
            // The rack records the requested isolation even when the graph could not switch. A
            // later rebuild from the rack then asks for it again.
            const bool done = graph.setIsolated(edit.index, edit.flag != 0);
            rack.setSlotIsolated(edit.index, edit.flag != 0);
            return done;
        }
        case kEditRestart:
            // A restart touches only the hosted plug-in, so the rack is not updated.
            return graph.restartPlugin(edit.index);
        default:
            return false;
    }
}

}  // namespace

bool drain(InstanceContext& context) {
    Session* session = context.session;
    // A drain is skipped when there is no session, for private contexts, from inside the audio
    // callback, and while draining is set. That flag makes a nested call during a batch return at
    // once.
    if (session == nullptr || context.isPrivate || context.draining.load() != 0 || inAudioCallback()) return false;
    context.drainCount.fetch_add(1);
    const std::int32_t channel = context.channel.load();
    std::vector<RemoteEdit> edits;
    {
        std::lock_guard<std::mutex> lock(session->lock);
        auto mine = [channel](const RemoteEdit& edit) { return edit.track == channel; };
        // Only this channel's edits are taken; edits for other tracks stay queued in order. The
        // copy and the erase run under one lock, so no edit is lost or taken twice.
        std::copy_if(session->queue.begin(), session->queue.end(), std::back_inserter(edits), mine);
        session->queue.erase(std::remove_if(session->queue.begin(), session->queue.end(), mine), session->queue.end());
    }
    if (edits.empty()) return false;
    logLinef("remote: drain track=%d ops=%d", channel, static_cast<int>(edits.size()));
    // The batch is one step of this instance's history.
    const EditStepScope step(context, StepName{"step_remote", "", 0});
    std::lock_guard<std::recursive_mutex> document(context.documentLock);
    context.draining = 1;
    bool changed = false;
    // Every edit is applied even after one fails. The call comes before the || so it is never
    // short-circuited.
    for (const RemoteEdit& edit : edits) changed = applyEdit(context, edit, channel) || changed;
    if (changed) {
        // Cable edits change only the graph, so the rack's edges are rebuilt from the graph's
        // cables before publishing and saving.
        context.rack.edges.clear();
        for (const Cable& cable : context.graph.getCables()) context.rack.edges.push_back({cable.from, cable.to});
        publish(context);
        saveOwnedRack(context);
    }
    // The flag is cleared only after publishing and saving, so any drain called during them
    // returns early.
    context.draining = 0;
    return changed;
}

}  // namespace zel
