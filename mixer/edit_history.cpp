/*
 * Records undo steps as pairs of shared whole-rack snapshots and puts them back. A begin/end pair
 * counts nesting depth under the history mutex. Only the outermost end captures the rack again and
 * records a step when the two captures differ. Captures and restores always run with that mutex
 * released. While undo or redo restores, restoring_ makes the edits done by the restore open no
 * steps of their own. Restores go in place when the slots name the same nodes, else through a
 * graph rebuild.
 */
#include "mixer/edit_history.h"

#include <algorithm>

#include "base/log.h"
#include "mixer/instance_context.h"
#include "mixer/node_states.h"
#include "mixer/session.h"

namespace zel {
namespace {

// Name, parameter, bypass and side-chain are not compared, because those are what an in-place
// restore rewrites.
bool sameNode(const RackSlot& a, const RackSlot& b) {
    return a.builtin == b.builtin && a.path == b.path && a.classId == b.classId;
}

// The graph's nodes are those the target rack names, slot by slot.
bool sameNodes(InstanceContext& context, const Rack& target) {
    std::lock_guard<std::recursive_mutex> document(context.documentLock);
    const Rack& current = context.rack;
    if (current.slots.size() != target.slots.size()) return false;
    // Both the rack and the live graph must match the target's slot count, so a graph that drifted
    // from its rack forces a rebuild.
    if (context.graph.nodeCount() != static_cast<std::int32_t>(target.slots.size())) return false;
    for (std::size_t i = 0; i < target.slots.size(); ++i)
        if (!sameNode(current.slots[i], target.slots[i])) return false;
    return true;
}

// Values, bypass, side-chains and plug-in states onto the nodes already there.
void restoreInPlace(NodeGraph& graph, const Rack& target, const std::vector<std::string>& states) {
    for (std::size_t i = 0; i < target.slots.size(); ++i) {
        const RackSlot& slot = target.slots[i];
        const auto index = static_cast<std::int32_t>(i);
        // Only a built-in node with a non-negative kept value gets parameter 0, capped at 1, so
        // 1.3 becomes 1.0. A negative value leaves the node as it is.
        if (slot.builtin != 0 && slot.param >= 0.0f) graph.setParam(index, 0, std::min(1.0, static_cast<double>(slot.param)));
        graph.setBypass(index, slot.bypass);
        graph.setSideChain(index, slot.sc);
        // States line up with slots by index. Built-in slots and empty states are skipped, and so
        // is any slot beyond the kept states.
        if (i >= states.size() || states[i].empty() || slot.builtin != 0) continue;
        vst3host::HostedInstance* instance = graph.getInstance(index);
        if (instance == nullptr) {
            // A node without a live instance gets the state kept by the graph instead of restored.
            graph.keepState(index, states[i]);
            continue;
        }
        std::string now;
        // An unchanged plug-in state is not restored again.
        if (vst3host::saveInstanceState(*instance, now) && now == states[i]) continue;
        if (!vst3host::restoreInstanceState(*instance, states[i]))
            logLinef("undo: plug-in state of node %d not restored", index);
    }
}

// The mixer's strips, labels and plug-ins as the rack names them. A channel
// plug-in the rack no longer names stays loaded (the mixer has no removal).
void restoreChannels(Mixer& mixer, Rack& target) {
    // A rack without the full channel list changes no strip.
    if (target.channels.size() != kRackChannelCount) return;
    // Refreshed first so that each channelSnapshot compares against the mixer's present values.
    mixer.refreshSnapshotNow();
    for (std::int32_t k = 0; k < kMixerChannels; ++k) {
        const RackChannel& want = target.channels[static_cast<std::size_t>(k)];
        ChannelSnapshot now;
        if (!mixer.channelSnapshot(k, now)) continue;
        if (now.label != want.label) mixer.setChannelLabel(k, want.label);
        // Values are compared as the rack's floats, and only a difference calls the mixer.
        if (static_cast<float>(now.gainDb) != want.gainDb) mixer.setChannelGain(k, want.gainDb);
        if (static_cast<float>(now.pan) != want.pan) mixer.setChannelPan(k, want.pan);
        if (now.mute != want.mute) mixer.setChannelFlag(k, ChannelFlag::Mute, want.mute);
        if (now.solo != want.solo) mixer.setChannelFlag(k, ChannelFlag::Solo, want.solo);
        if (now.bypass != want.bypass) mixer.setChannelFlag(k, ChannelFlag::Bypass, want.bypass);
        // An empty path never unloads a plug-in. A strip already holding the same path and class
        // is left alone.
        if (want.path.empty() || (now.path == want.path && now.classId == want.classId)) continue;
        std::string error;
        if (!mixer.loadChannelPlugin(k, want.path, want.name, want.vendor, &want.classId, error))
            logLinef("undo: channel %d plug-in not restored: %s", k + 1, error.c_str());
    }
    // Refreshed again so that readers of the snapshot see the restored strips.
    mixer.refreshSnapshotNow();
}

void trimLocked(std::deque<HistoryStep>& undo, std::size_t& bytes) {
    // Drops the oldest steps until both limits hold. A step of 101 goes as soon as its 101st step
    // is pushed, and a single step over the byte limit empties the deque.
    while (!undo.empty() && (undo.size() > kHistoryMaxSteps || bytes > kHistoryMaxBytes)) {
        // A snapshot shared by two neighbouring steps counts in both, as stepBytes counts it.
        bytes -= undo.front().before->bytes() + undo.front().after->bytes();
        undo.pop_front();
    }
}

std::size_t stepBytes(const HistoryStep& step) { return step.before->bytes() + step.after->bytes(); }

}  // namespace

std::size_t RackSnapshot::bytes() const {
    // An estimate made of text and state lengths plus the cables' raw size, without container
    // overhead.
    std::size_t total = rack.size() + cables.size() * sizeof(Cable);
    for (const std::string& state : states) total += state.size();
    return total;
}

std::string rackText(InstanceContext& context) {
    Rack rack;
    {
        std::lock_guard<std::recursive_mutex> document(context.documentLock);
        // The rack is copied under the document lock, so the mixer sync below runs outside it.
        rack = context.rack;
    }
    if (context.mixer != nullptr) {
        context.mixer->refreshSnapshotNow();
        syncRackChannels(rack, *context.mixer);
    }
    return writeRack(rack);
}

RackSnapshot captureRack(InstanceContext& context) {
    RackSnapshot snapshot;
    snapshot.rack = rackText(context);
    snapshot.states = saveNodeStates(context.graph);
    snapshot.cables = context.graph.getCables();
    return snapshot;
}

void restoreRack(InstanceContext& context, const RackSnapshot& snapshot) {
    Rack target;
    // Unreadable text leaves the rack, graph and mixer unchanged.
    if (!readRack(snapshot.rack, target)) {
        logLine("undo: the kept rack could not be read");
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> document(context.documentLock);
        // The kept text carries no say over the file path; the current one stays.
        target.filePath = context.rack.filePath;
    }
    NodeGraph& graph = context.graph;
    if (sameNodes(context, target)) {
        restoreInPlace(graph, target, snapshot.states);
        {
            std::lock_guard<std::recursive_mutex> document(context.documentLock);
            context.rack = target;
        }
    } else {
        {
            std::lock_guard<std::recursive_mutex> document(context.documentLock);
            // The rack is set before the rebuild because rebuildGraphFromRack builds from
            // context.rack.
            context.rack = target;
        }
        rebuildGraphFromRack(context);  // plug-ins load outside the locks
        // States are restored only after the rebuild has made the new nodes.
        restoreNodeStates(graph, snapshot.states);
        std::lock_guard<std::recursive_mutex> document(context.documentLock);
        target.filePath = context.rack.filePath;
        // The rebuild may write resolved class ids into the rack, so the rack is set again to the
        // target, with the file path read anew.
        context.rack = target;  // exactly the kept text, whatever the rebuild resolved
    }
    // Cables come from the snapshot in both branches, because the rack's edges may be empty for a
    // chained graph.
    if (!graph.replaceCables(snapshot.cables)) logLine("undo: the kept cables were refused");
    if (context.mixer != nullptr) restoreChannels(*context.mixer, target);
    publish(context);
    // Publishing and saving come last, after graph, rack and strips agree.
    saveOwnedRack(context);
}

void beginEditStep(InstanceContext& context, const StepName& name) {
    EditHistory& history = context.history;
    {
        std::lock_guard<std::mutex> guard(history.lock_);
        // Edits made by an undo or redo in progress open no step.
        if (history.restoring_) return;
        if (++history.depth_ > 1) {
            // A nested begin only names a step that has no name yet.
            if (history.openName_.key.empty()) history.openName_ = name;
            return;
        }
        history.openName_ = name;
        history.openBefore_.reset();
    }
    // The capture runs without lock_ because captureRack takes the document lock and can be slow.
    auto before = std::make_shared<const RackSnapshot>(captureRack(context));
    std::lock_guard<std::mutex> guard(history.lock_);
    // If the step closed while capturing, the snapshot is dropped, and an earlier capture for the
    // open step is kept.
    if (history.depth_ > 0 && history.openBefore_ == nullptr) history.openBefore_ = std::move(before);
}

void nameEditStep(InstanceContext& context, const StepName& name) {
    EditHistory& history = context.history;
    std::lock_guard<std::mutex> guard(history.lock_);
    if (history.depth_ > 0 && history.openName_.key.empty()) history.openName_ = name;
}

bool endEditStep(InstanceContext& context) {
    EditHistory& history = context.history;
    std::shared_ptr<const RackSnapshot> before;
    StepName name;
    {
        std::lock_guard<std::mutex> guard(history.lock_);
        // An end without a begin, or one during a restore, is ignored.
        if (history.restoring_ || history.depth_ == 0) return false;
        // Inner levels only count down; the outermost end records.
        if (--history.depth_ > 0) return false;
        before = std::move(history.openBefore_);
        name = std::move(history.openName_);
        history.openName_ = StepName{};
    }
    // No before snapshot means the capture was lost to a close in between, so nothing is recorded.
    if (before == nullptr) return false;
    auto after = std::make_shared<const RackSnapshot>(captureRack(context));
    // A gesture that changed nothing leaves no step.
    if (*after == *before) return false;
    std::lock_guard<std::mutex> guard(history.lock_);
    if (history.depth_ > 0) return false;  // another step opened meanwhile: it takes this change
    // Consecutive steps share the snapshot between them.
    if (!history.undo_.empty() && *history.undo_.back().after == *before) before = history.undo_.back().after;
    HistoryStep step{std::move(name), history.nextId_++, std::move(before), std::move(after)};
    history.bytes_ += stepBytes(step);
    history.undo_.push_back(std::move(step));
    // A new recorded edit makes the undone steps unreachable, so redo is emptied.
    history.redo_.clear();
    trimLocked(history.undo_, history.bytes_);
    logLinef("undo: step %llu \"%s\" recorded (%d kept)", static_cast<unsigned long long>(history.undo_.back().id),
             history.undo_.back().name.key.c_str(), static_cast<int>(history.undo_.size()));
    return true;
}

bool undoEditStep(InstanceContext& context) {
    EditHistory& history = context.history;
    HistoryStep step;
    {
        std::lock_guard<std::mutex> guard(history.lock_);
        // Undo is refused while any step is open or another restore runs.
        if (history.depth_ > 0 || history.restoring_ || history.undo_.empty()) return false;
        step = std::move(history.undo_.back());
        history.undo_.pop_back();
        // Only undo steps count toward bytes_, so the step leaves the count as it moves to redo.
        history.bytes_ -= stepBytes(step);
        // The flag stays set through restoreRack, which runs without lock_ so that its edits can
        // call beginEditStep and be ignored.
        history.restoring_ = true;
    }
    restoreRack(context, *step.before);
    logLinef("undo: step %llu undone", static_cast<unsigned long long>(step.id));
    std::lock_guard<std::mutex> guard(history.lock_);
    history.restoring_ = false;
    history.redo_.push_back(std::move(step));
    return true;
}

bool redoEditStep(InstanceContext& context) {
    EditHistory& history = context.history;
    HistoryStep step;
    {
        std::lock_guard<std::mutex> guard(history.lock_);
        if (history.depth_ > 0 || history.restoring_ || history.redo_.empty()) return false;
        step = std::move(history.redo_.back());
        history.redo_.pop_back();
        history.restoring_ = true;
    }
    restoreRack(context, *step.after);
    logLinef("undo: step %llu redone", static_cast<unsigned long long>(step.id));
    std::lock_guard<std::mutex> guard(history.lock_);
    history.restoring_ = false;
    // The step counts again on its way back, and trimming may drop the oldest undo steps.
    history.bytes_ += stepBytes(step);
    history.undo_.push_back(std::move(step));
    trimLocked(history.undo_, history.bytes_);
    return true;
}

StepInfo undoInfo(InstanceContext& context) {
    EditHistory& history = context.history;
    std::lock_guard<std::mutex> guard(history.lock_);
    // An empty history reports available as false.
    if (history.undo_.empty()) return {};
    return {true, history.undo_.back().name, history.undo_.back().id};
}

StepInfo redoInfo(InstanceContext& context) {
    EditHistory& history = context.history;
    std::lock_guard<std::mutex> guard(history.lock_);
    if (history.redo_.empty()) return {};
    return {true, history.redo_.back().name, history.redo_.back().id};
}

std::size_t historyBytes(InstanceContext& context) {
    std::lock_guard<std::mutex> guard(context.history.lock_);
    return context.history.bytes_;
}

// Depth, the open step and nextId_ are kept, so a step open now still records at its end and ids
// keep growing.
void clearEditHistory(InstanceContext& context) {
    EditHistory& history = context.history;
    std::lock_guard<std::mutex> guard(history.lock_);
    history.undo_.clear();
    history.redo_.clear();
    history.bytes_ = 0;
}

}  // namespace zel
