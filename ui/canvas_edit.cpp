// Edits made on the canvas: applied at once on the own track, queued for any
// other; the own rack's layout, cables and built-in values saved after each.
#include <windows.h>

#include <algorithm>

#include "base/env.h"
#include "base/log.h"
#include "graph/node_graph.h"
#include "mixer/instance_context.h"
#include "mixer/rack_file.h"
#include "mixer/session.h"
#include "ui/analyzer_view.h"
#include "ui/text_fit.h"
#include "ui/ui_strings.h"
#include "vst3host/hosted_editor.h"
#include "vst3host/node_editor.h"

namespace zel {

// Returns false when there is no context or session. An edit for another track is stamped with
// that track and its result is whatever queueRemoteEdit returns. An edit of the own track runs
// entirely while an EditStepScope named by stepNameOf is alive, changes the graph first and the
// rack second, and on success calls saveLayout(-1, 0), which rewrites the cables and built-in
// values but writes no slot position.
bool AnalyzerView::applyEdit(int track, RemoteEdit edit) {
    if (owner_ == nullptr || owner_->session == nullptr) return false;
    const int own = ownTrack();
    logLinef("edit: kind=%d track=%d my=%d index=%d from=%d to=%d", edit.kind, track, own, edit.index, edit.from,
             edit.to);
    // The track is stamped before queueing so the receiving side knows which track the edit
    // targets.
    edit.track = track;
    if (track != own) return queueRemoteEdit(edit);
    const EditStepScope step(*owner_, stepNameOf(edit));
    NodeGraph& graph = owner_->graph;
    // Evaluated afresh by each case that needs it: the index must be both a rack slot and an
    // existing graph node, checked under the document lock.
    auto validSlot = [&] {
        std::lock_guard<std::recursive_mutex> document(owner_->documentLock);
        return owner_->rack.validSlot(edit.index) && edit.index < graph.nodeCount();
    };
    bool ok = false;
    switch (edit.kind) {
        case kEditRemove:
            if (!validSlot()) return false;
            // The hosted editor is closed before the node goes, and the graph node is removed
            // before the rack slot, so both keep the same indexes afterwards.
            if (vst3host::HostedInstance* instance = graph.getInstance(edit.index)) vst3host::closeEditor(instance);
            graph.removeNode(edit.index);
            {
                std::lock_guard<std::recursive_mutex> document(owner_->documentLock);
                owner_->rack.removeSlot(edit.index);
            }
            // Positions of the nodes after it move up with their indexes.
            for (int i = edit.index; i + 1 < kMaxBandNodes; ++i) nodePos_[static_cast<size_t>(i)] = nodePos_[static_cast<size_t>(i) + 1];
            nodePos_[kMaxBandNodes - 1] = defaultNodePosition(kMaxBandNodes - 1);
            ok = true;
            break;
        case kEditBypass:
            if (!validSlot()) return false;
            graph.setBypass(edit.index, edit.flag != 0);
            {
                std::lock_guard<std::recursive_mutex> document(owner_->documentLock);
                owner_->rack.setSlotBypass(edit.index, edit.flag != 0);
            }
            ok = true;
            break;
        case kEditAddCable:
            ok = graph.addCable(edit.from, edit.to);
            // The status is cleared on success; any false from addCable is shown as the loop
            // message.
            setStatus(ok ? "" : "that cable would make a loop");
            break;
        case kEditRemoveCable:
            ok = graph.removeCable(edit.from, edit.to);
            break;
        case kEditParam:
            ok = graph.setParam(edit.index, edit.paramId, edit.x);
            break;
        case kEditMoveSlot:
            // Only bounded by kMaxBandNodes, not by the rack; the coordinates are truncated to
            // int. The position reaches the rack only through a saveLayout call with this index or
            // -2 (or the legacy switch), not through the call at the end.
            if (edit.index < 0 || edit.index >= kMaxBandNodes) return false;
            nodePos_[static_cast<size_t>(edit.index)] = {static_cast<int>(edit.x), static_cast<int>(edit.y)};
            ok = true;
            break;
        case kEditMovePort: {
            // Only the band ports are movable here: -1 selects the input, -2 the output, the same
            // endpoint codes canvas_geometry uses. The rack copy is written directly as well as
            // the view's copy.
            if (edit.index != -1 && edit.index != -2) return false;
            CanvasPoint& port = edit.index == -1 ? masterIn_ : masterOut_;
            port = {static_cast<int>(edit.x), static_cast<int>(edit.y)};
            std::lock_guard<std::recursive_mutex> document(owner_->documentLock);
            Rack& rack = owner_->rack;
            if (edit.index == -1) {
                rack.masterInX = static_cast<float>(port.x);
                rack.masterInY = static_cast<float>(port.y);
                rack.masterInSet = true;
            } else {
                rack.masterOutX = static_cast<float>(port.x);
                rack.masterOutY = static_cast<float>(port.y);
                rack.masterOutSet = true;
            }
            ok = true;
            break;
        }
        case kEditSideChain: {
            if (!validSlot()) return false;
            const int source = static_cast<int>(edit.x);
            // The accepted sources are -1, -3, or any other existing node of this graph; a node
            // can never feed its own side-chain.
            const bool accepted = source == -1 || source == -3 ||
                                  (source >= 0 && source < graph.nodeCount() && source != edit.index);
            if (!accepted) return false;
            graph.setSideChain(edit.index, source);
            std::lock_guard<std::recursive_mutex> document(owner_->documentLock);
            owner_->rack.setSlotSideChain(edit.index, source);
            ok = true;
            break;
        }
        case kEditIsolate:
        case kEditRestart:
            if (!validSlot()) return false;
            // The plug-in is loaded again in its new (or a fresh) process; its
            // editor window belongs to the instance that goes.
            if (vst3host::HostedInstance* instance = graph.getInstance(edit.index)) vst3host::closeEditor(instance);
            // Only isolation is written to the rack; a restart changes nothing persistent. On
            // failure the node's own error text, when its summary can be read, becomes the status.
            ok = edit.kind == kEditIsolate ? graph.setIsolated(edit.index, edit.flag != 0) : graph.restartPlugin(edit.index);
            if (edit.kind == kEditIsolate) {
                std::lock_guard<std::recursive_mutex> document(owner_->documentLock);
                owner_->rack.setSlotIsolated(edit.index, edit.flag != 0);
            }
            if (!ok) {
                NodeSummary s;
                if (graph.getNodeSummary(edit.index, s)) setStatus(s.error);
            }
            break;
        default:
            return false;
    }
    // Nothing is saved when the edit failed.
    if (ok) saveLayout(-1, 0);
    return ok;
}

// Rebuilds the rack's edges from the graph's cables on every call. `index` -2 writes every slot
// position, 0..63 writes that one slot, anything else none; `port` -1 or -2 writes the input or
// output port. ZEL_LEGACY_LAYOUT_DUMP=1 (read once per process) forces all of them. The file is
// written only when this context is the first one, but publish runs every time.
void AnalyzerView::saveLayout(int index, int port) {
    static const bool legacy = envVar("ZEL_LEGACY_LAYOUT_DUMP").value_or("") == "1";
    NodeGraph& graph = owner_->graph;
    const std::vector<Cable> cables = graph.getCables();
    const int count = graph.nodeCount();
    // -1 marks "no value"; plug-in nodes are skipped, and a built-in node contributes its first
    // parameter's current value. These graph reads happen before the document lock is taken.
    std::vector<double> values(static_cast<size_t>(std::max(count, 0)), -1.0);
    for (int i = 0; i < count; ++i) {
        NodeSummary s;
        if (!graph.getNodeSummary(i, s) || s.kind == kPluginNode) continue;
        std::vector<ParamListEntry> params;
        if (graph.listParams(i, params) && !params.empty()) values[static_cast<size_t>(i)] = params.front().description.currentValue;
    }
    bool owns = false;
    {
        std::lock_guard<std::recursive_mutex> document(owner_->documentLock);
        Rack& rack = owner_->rack;
        rack.edges.clear();
        for (const Cable& c : cables) rack.edges.push_back({c.from, c.to});
        const int slots = static_cast<int>(rack.slots.size());
        auto writeSlot = [&](int i) {
            if (i < 0 || i >= slots || i >= kMaxBandNodes) return;
            rack.setSlotPosition(i, static_cast<float>(nodePos_[static_cast<size_t>(i)].x),
                                 static_cast<float>(nodePos_[static_cast<size_t>(i)].y));
        };
        const bool all = index == -2 || legacy;
        if (all) {
            for (int i = 0; i < std::min(slots, kMaxBandNodes); ++i) writeSlot(i);
        } else if (index >= 0 && index <= 63) {
            writeSlot(index);
        }
        if (all || port == -1) {
            rack.masterInX = static_cast<float>(masterIn_.x);
            rack.masterInY = static_cast<float>(masterIn_.y);
            rack.masterInSet = true;
        }
        if (all || port == -2) {
            rack.masterOutX = static_cast<float>(masterOut_.x);
            rack.masterOutY = static_cast<float>(masterOut_.y);
            rack.masterOutSet = true;
        }
        // Only slots that are built-in and got a value are updated, over the slots present in both
        // rack and graph.
        for (int i = 0; i < std::min(slots, count); ++i)
            if (rack.slots[static_cast<size_t>(i)].builtin != 0 && values[static_cast<size_t>(i)] >= 0.0)
                rack.setSlotParam(i, static_cast<float>(values[static_cast<size_t>(i)]));
        owns = owner_->first;
        if (owns) saveRackFile(rack);
    }
    publish(*owner_);
}

// Any value drag from a previous popup is dropped before the rows are loaded; the whole view is
// repainted.
void AnalyzerView::openPopup(int track, int node) {
    popup_.open = true;
    popup_.track = track;
    popup_.node = node;
    popup_.dragRow = -1;
    loadParamRows();
    invalidateAll();
}

// Track -1 means the own track. The own graph is listed without the document lock, another track's
// under its context's lock. At most the first 8 parameters become rows; the rows stay empty on a
// negative node or a vanished track.
void AnalyzerView::loadParamRows() {
    popup_.rows.clear();
    if (popup_.node < 0) return;
    const int track = popup_.track == -1 ? ownTrack() : popup_.track;
    std::vector<ParamListEntry> params;
    if (track == ownTrack()) {
        owner_->graph.listParams(popup_.node, params);
    } else {
        // Another track's graph: its context stays alive while the reference is held.
        const ContextRef context = findChannelOwner(track);
        if (!context) return;
        std::lock_guard<std::recursive_mutex> document(context->documentLock);
        context->graph.listParams(popup_.node, params);
    }
    for (size_t i = 0; i < params.size() && i < 8; ++i) {
        ParamRow row;
        row.id = params[i].description.id;
        row.name = params[i].description.title;
        row.value = params[i].displayText;
        row.normalized = params[i].description.currentValue;
        popup_.rows.push_back(std::move(row));
    }
}

// For another track this goes through applyEdit, which queues a kEditOpenEditor edit for it since
// the track is not the own one.
void AnalyzerView::openEditorOf(int track, int node) {
    if (track != ownTrack()) {
        RemoteEdit e;
        e.kind = kEditOpenEditor;
        e.index = node;
        applyEdit(track, e);
        return;
    }
    requestNodeEditor(node);
}

// Returns 1 when the editor was opened, 0 when the index is out of range or opening failed (the
// error is logged and toasted). The title is the rack slot's name, empty without a slot. On
// success the node and the tick are remembered.
int AnalyzerView::requestNodeEditor(int index) {
    if (index < 0 || index >= owner_->graph.nodeCount()) return 0;
    std::string title;
    {
        std::lock_guard<std::recursive_mutex> document(owner_->documentLock);
        if (owner_->rack.validSlot(index)) title = owner_->rack.slots[static_cast<size_t>(index)].name;
    }
    std::string error;
    const bool ok = vst3host::openNodeEditor(owner_->graph, index, title, error);
    if (!ok) {
        logLinef("editor: open failed: %s", error.c_str());
        showToast(error);
        return 0;
    }
    editorRequestNode_ = index;
    editorRequestTick_ = GetTickCount64();
    return 1;
}

}  // namespace zel
