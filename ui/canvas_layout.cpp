// Node places on the canvas: stored positions from the own rack, the graph
// rebuilt from the rack, and the animated tidy layout of every band.
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "base/log.h"
#include "graph/node_graph.h"
#include "mixer/instance_context.h"
#include "mixer/session.h"
#include "ui/analyzer_view.h"
#include "ui/ui_strings.h"

namespace zel {
namespace {

// Each coordinate is clamped to -400..max and then truncated: x = 5000 with maxX 4000 gives 4000.
CanvasPoint clampPoint(float x, float y, int maxX, int maxY) {
    return {static_cast<int>(std::clamp(x, -400.0f, static_cast<float>(maxX))),
            static_cast<int>(std::clamp(y, -400.0f, static_cast<float>(maxY)))};
}

// Linear interpolation truncated toward zero: w = 0 gives a, w = 1 gives b.
CanvasPoint mix(CanvasPoint a, CanvasPoint b, double w) {
    return {static_cast<int>(a.x + (b.x - a.x) * w), static_cast<int>(a.y + (b.y - a.y) * w)};
}

}  // namespace

// Copies only positions flagged as set, at most kMaxBandNodes of them, without clamping, under the
// document lock.
void AnalyzerView::applyStoredPositions() {
    std::lock_guard<std::recursive_mutex> document(owner_->documentLock);
    const Rack& rack = owner_->rack;
    for (size_t i = 0; i < rack.slots.size() && i < kMaxBandNodes; ++i)
        if (rack.slots[i].posSet) nodePos_[i] = {static_cast<int>(rack.slots[i].x), static_cast<int>(rack.slots[i].y)};
    if (rack.masterInSet) masterIn_ = {static_cast<int>(rack.masterInX), static_cast<int>(rack.masterInY)};
    if (rack.masterOutSet) masterOut_ = {static_cast<int>(rack.masterOutX), static_cast<int>(rack.masterOutY)};
}

// The mixer gets a copy of the rack taken under the lock, so no channel load runs while the lock
// is held. If the graph already has nodes, only the stored positions are applied.
void AnalyzerView::restoreFromRack(bool construction) {
    (void)construction;
    if (owner_->mixer != nullptr) {
        // Channel plug-ins may load here: no document lock across it.
        Rack copy;
        {
            std::lock_guard<std::recursive_mutex> document(owner_->documentLock);
            copy = owner_->rack;
        }
        owner_->mixer->applyRackChannels(copy);
    }
    if (owner_->graph.nodeCount() > 0) {
        applyStoredPositions();
        return;
    }
    bool hasSlots = false;
    {
        std::lock_guard<std::recursive_mutex> document(owner_->documentLock);
        hasSlots = !owner_->rack.slots.empty();
    }
    // The graph is rebuilt only when the rack has slots.
    if (hasSlots) rebuildGraphFromRack(*owner_);
    {
        std::lock_guard<std::recursive_mutex> document(owner_->documentLock);
        const Rack& rack = owner_->rack;
        for (size_t i = 0; i < rack.slots.size() && i < kMaxBandNodes; ++i)
            if (rack.slots[i].posSet) nodePos_[i] = clampPoint(rack.slots[i].x, rack.slots[i].y, 4000, 2000);
        if (rack.masterInSet) masterIn_ = clampPoint(rack.masterInX, rack.masterInY, 3888, 1966);
        if (rack.masterOutSet) masterOut_ = clampPoint(rack.masterOutX, rack.masterOutY, 3888, 1966);
    }
    // The layout is saved only when the rebuild produced nodes; publish runs either way.
    if (owner_->graph.nodeCount() > 0) saveLayout(-1, 0);
    publish(*owner_);
}

void AnalyzerView::tidyCanvas() {
    const std::vector<CanvasBand> bands = buildBands();
    int slots = 0;
    {
        std::lock_guard<std::recursive_mutex> document(owner_->documentLock);
        slots = static_cast<int>(owner_->rack.slots.size());
    }
    logLinef("tidy: click nodes=%d chain=%d bands=%d tidyActive=%d", slots, owner_->graph.nodeCount(),
             static_cast<int>(bands.size()), tidy_.active ? 1 : 0);
    if (slots == 0 && owner_->graph.nodeCount() > 0) showToast(uiText("hint_rack_missing"));
    // A running assistant action is finished first so that it is executed
    // exactly once rather than abandoned behind the user's back.
    if (action_ != nullptr) {
        actionProgress_ = 1.0;
        executeAiAction();
    }
    // The own animation flag is cleared so tidyOwnBand, which returns early while it is set, can
    // start a new animation.
    tidy_.active = false;
    tidyOwnBand();
    for (const CanvasBand& band : bands) {
        if (band.own) continue;
        // Ports and nodes of other bands are sent as move edits in band coordinates; the animation
        // targets below add the band's world shift.
        const TidyResult r = tidyLayout(band.nodeCount(), band.cables);
        RemoteEdit e;
        e.kind = kEditMovePort;
        e.index = -1;
        e.x = r.in.x;
        e.y = r.in.y;
        applyEdit(band.track, e);
        e.index = -2;
        e.x = r.out.x;
        e.y = r.out.y;
        applyEdit(band.track, e);
        for (int i = 0; i < band.nodeCount(); ++i) {
            RemoteEdit m;
            m.kind = kEditMoveSlot;
            m.index = i;
            m.x = r.nodes[static_cast<size_t>(i)].x;
            m.y = r.nodes[static_cast<size_t>(i)].y;
            applyEdit(band.track, m);
        }
        // otherTidy_ is indexed by track number, so each band's track must be a valid index.
        BandAnimation& a = otherTidy_[static_cast<size_t>(band.track)];
        // offset 430 and anchor 0 give a shift of 430, moving each target point down 430 world
        // units.
        const int shift = band.offset - band.anchor;
        a.active = true;
        a.start = GetTickCount64();
        a.fromNodes = band.nodes;
        a.toNodes.clear();
        for (const CanvasPoint& p : r.nodes) a.toNodes.push_back({p.x, p.y + shift});
        a.fromIn = {band.inX, band.inY};
        a.fromOut = {band.outX, band.outY};
        a.toIn = {r.in.x, r.in.y + shift};
        a.toOut = {r.out.x, r.out.y + shift};
    }
    startAnimationTimer(15);
    invalidateAll();
}

void AnalyzerView::tidyOwnBand() {
    // Does nothing without a window, while an own animation runs, or while an assistant action is
    // pending.
    if (window_ == nullptr || tidy_.active || action_ != nullptr) return;
    int slots = 0;
    {
        std::lock_guard<std::recursive_mutex> document(owner_->documentLock);
        slots = static_cast<int>(owner_->rack.slots.size());
    }
    if (slots == 0) return;
    std::vector<RackEdge> edges;
    // Edges come from the live graph's cables, and the node count is capped at kMaxBandNodes.
    for (const Cable& c : owner_->graph.getCables()) edges.push_back({c.from, c.to});
    const int n = std::min(slots, kMaxBandNodes);
    const TidyResult r = tidyLayout(n, edges);
    tidy_.active = true;
    tidy_.start = GetTickCount64();
    // The start is the first n entries of nodePos_, paired index by index with the layout's n
    // targets.
    tidy_.fromNodes.assign(nodePos_.begin(), nodePos_.begin() + n);
    tidy_.toNodes = r.nodes;
    tidy_.fromIn = masterIn_;
    tidy_.fromOut = masterOut_;
    tidy_.toIn = r.in;
    tidy_.toOut = r.out;
    tidy_.fromZoom = xf_.zoom;
    tidy_.toZoom = r.zoom;
    tidy_.fromPanX = xf_.panX;
    tidy_.fromPanY = xf_.panY;
    tidy_.toPanX = r.panX;
    tidy_.toPanY = r.panY;
    startAnimationTimer(15);
}

// Returns 1 when an own-band animation is running after the call, whether it started now or was
// already active.
int AnalyzerView::tidyFromOutside() {
    if (window_ == nullptr) return 0;
    tidyOwnBand();
    return tidy_.active ? 1 : 0;
}

void AnalyzerView::tidyTick() {
    const std::uint64_t now = GetTickCount64();
    if (tidy_.active) {
        const double elapsed = static_cast<double>(now - tidy_.start);
        // The own band's nodes, ports, zoom and pan are interpolated with the smoothstep weight
        // over 650 ms.
        const double w = smoothWeight(elapsed, 650.0);
        for (size_t i = 0; i < tidy_.toNodes.size() && i < tidy_.fromNodes.size(); ++i)
            nodePos_[i] = mix(tidy_.fromNodes[i], tidy_.toNodes[i], w);
        masterIn_ = mix(tidy_.fromIn, tidy_.toIn, w);
        masterOut_ = mix(tidy_.fromOut, tidy_.toOut, w);
        xf_.zoom = tidy_.fromZoom + (tidy_.toZoom - tidy_.fromZoom) * w;
        xf_.panX = static_cast<int>(tidy_.fromPanX + (tidy_.toPanX - tidy_.fromPanX) * w);
        xf_.panY = static_cast<int>(tidy_.fromPanY + (tidy_.toPanY - tidy_.fromPanY) * w);
        // The final tick ends the animation and saves the layout.
        if (elapsed >= 650.0) {
            tidy_.active = false;
            saveLayout(-2, 0);
        }
        invalidateAll();
    }
    for (BandAnimation& a : otherTidy_) {
        if (!a.active) continue;
        // This loop moves no points for other bands; it only ends their animations after 650 ms
        // and repaints while any is active.
        if (now - a.start >= 650) a.active = false;
        invalidateAll();
    }
}

}  // namespace zel
