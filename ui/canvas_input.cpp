// Mouse, wheel and keys on the graph canvas. Screen coordinates in, edits out
// through applyEdit.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/log.h"
#include "graph/node_graph.h"
#include "mixer/instance_context.h"
#include "mixer/session.h"
#include "ui/analyzer_view.h"
#include "ui/ui_strings.h"

namespace zel {
namespace {

// Builds a RemoteEdit with only kind and index set, so every other field keeps its default until
// the caller fills it.
RemoteEdit edit(int kind, int index) {
    RemoteEdit e;
    e.kind = kind;
    e.index = index;
    return e;
}

// Inclusive on all four edges, measured from the node's top-left corner: a node at (36, 220) takes
// presses for x 36..260 and y 220..308.
bool insideNode(CanvasPoint node, CanvasPoint p) {
    return p.x >= node.x && p.x <= node.x + kNodeW && p.y >= node.y && p.y <= node.y + kNodeH;
}

// Same inclusive test for a port node's 112 x 34 box whose top-left corner is (px, py).
bool insidePort(int px, int py, CanvasPoint p) {
    return p.x >= px && p.x <= px + kPortW && p.y >= py && p.y <= py + kPortH;
}

double distance(CanvasPoint a, CanvasPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

// Reads bands.front() as the fallback, so bands must not be empty. Example: offsets 0, 280 and 560
// with worldY 250 give a limit of 290, so the band at 280 is returned.
const CanvasBand* AnalyzerView::bandBelow(const std::vector<CanvasBand>& bands, int worldY) const {
    // The band with the largest offset not above worldY + 40; the own band when none.
    const CanvasBand* best = nullptr;
    for (const CanvasBand& b : bands)
        if (b.offset <= worldY + 40 && (best == nullptr || b.offset > best->offset)) best = &b;
    return best != nullptr ? best : &bands.front();
}

// Resets the previous press's drag state, then tries the targets in a fixed order and stops at the
// first hit, so where areas overlap the earlier test wins: menu, popup, node boxes, the selected
// node's buttons, ports, port nodes, cables, empty canvas.
void AnalyzerView::canvasMouseDown(int x, int y) {
    drag_ = NodeDrag{};
    cable_ = CableDrag{};
    popup_.dragRow = -1;
    doubleClick_ = false;
    // 1. The context menu takes every press while open.
    if (menu_.open) {
        // A negative row means the press missed every row: the popup closes as well, and the press
        // is used up either way.
        const int row = menuRowAt(x, y);
        if (row >= 0) {
            runMenuRow(row);
        } else {
            popup_.open = false;
        }
        menu_.open = false;
        invalidateAll();
        return;
    }
    // From here on the press is one step of the history, until its release.
    beginPressStep();
    // 2. A row of the open parameter popup starts a value drag.
    int px = 0, py = 0, pw = 0, ph = 0;
    // The popup has a 26-unit header followed by 18-unit rows: y - py = 62 gives row (62 - 26) /
    // 18 = 2. The y - py >= 26 test is needed because the division truncates toward zero, so y -
    // py = 10 would also give row 0. A press inside the popup but on no row is still consumed.
    if (popupRect(px, py, pw, ph) && x >= px && x <= px + pw && y >= py && y <= py + ph) {
        const int rows = static_cast<int>(popup_.rows.size());
        const int row = (y - py - 26) / 18;
        if (y - py >= 26 && row >= 0 && row < rows) {
            popup_.dragRow = row;
            popup_.dragStartY = y;
            popup_.dragStartValue = popup_.rows[static_cast<size_t>(row)].normalized;
            invalidateAll();
        }
        return;
    }
    // The bands are rebuilt for each press, and the first band whose area contains the world point
    // is the only one tested below.
    const CanvasPoint w = xf_.toWorld(x, y);
    const std::vector<CanvasBand> bands = buildBands();
    const CanvasBand* band = nullptr;
    for (const CanvasBand& b : bands)
        if (bandContains(b, w.x, w.y)) {
            band = &b;
            break;
        }
    if (band == nullptr) return;
    // Selection state stores -1 for the own band and the real track number for any other band.
    const int track = band->own ? -1 : band->track;
    // a. Node boxes, last to first.
    for (int i = band->nodeCount() - 1; i >= 0; --i) {
        const CanvasPoint node = band->nodes[static_cast<size_t>(i)];
        if (!insideNode(node, w)) continue;
        selTrack_ = track;
        selNode_ = i;
        selCable_ = -1;
        // Kind 1 drags an own node and moves nodePos_ live; kind 4 drags another band's node and
        // only moves a preview until release.
        drag_.kind = band->own ? 1 : 4;
        drag_.track = band->own ? -1 : band->track;
        drag_.index = i;
        // The grab offset keeps the pressed point of the box under the cursor while it moves.
        drag_.grabX = w.x - node.x;
        drag_.grabY = w.y - node.y;
        drag_.startX = drag_.previewX = node.x;
        drag_.startY = drag_.previewY = node.y;
        // A double-click is a second press on the same node within 449 ms with no drop moved in
        // between. Unsigned subtraction keeps the interval correct across a tick wrap. Zeroing
        // lastPressTick_ makes a third quick press start a new pair.
        const DWORD now = GetTickCount();
        if (lastPressTrack_ == track && lastPressNode_ == i && lastPressTick_ != 0 && now - lastPressTick_ <= 449 &&
            !moved_) {
            doubleClick_ = true;
            lastPressTick_ = 0;
        } else {
            lastPressTick_ = now;
            lastPressTrack_ = track;
            lastPressNode_ = i;
        }
        moved_ = false;
        invalidateAll();
        return;
    }
    // b. The selected node's buttons.
    const bool selectedHere = (band->own && selTrack_ == -1) || (!band->own && selTrack_ == band->track);
    // The bounds check matters because a selection can outlive a band that now has fewer nodes.
    if (selectedHere && selNode_ >= 0 && selNode_ < band->nodeCount()) {
        const CanvasPoint node = band->nodes[static_cast<size_t>(selNode_)];
        // The button strip lies 94..114 units below the node's top, 6 units under the box: bypass
        // covers x 0..76 and remove covers 84..160. Bypass sends the opposite of the slot's
        // current flag.
        if (w.y >= node.y + 94 && w.y <= node.y + 114) {
            if (w.x >= node.x && w.x <= node.x + 76) {
                RemoteEdit e = edit(kEditBypass, selNode_);
                e.flag = band->slots[static_cast<size_t>(selNode_)].bypass ? 0 : 1;
                applyEdit(band->track, e);
                invalidateAll();
                return;
            }
            if (w.x >= node.x + 84 && w.x <= node.x + 160) {
                applyEdit(band->track, edit(kEditRemove, selNode_));
                selNode_ = -1;
                invalidateAll();
                return;
            }
        }
    }
    // c. The nearest port starts a cable drag.
    CanvasPort port;
    // The 22-pixel radius is converted to world units (11 at zoom 2), so ports are equally easy to
    // hit at every zoom.
    if (nearestPort(*band, w.x, w.y, xf_.worldDistance(22), -1, port)) {
        cable_.active = true;
        cable_.track = band->track;
        cable_.start = port;
        // The loose end is kept in screen coordinates, not world coordinates.
        cable_.mouseX = x;
        cable_.mouseY = y;
        invalidateAll();
        return;
    }
    // d. The port nodes.
    const bool onIn = insidePort(band->inX, band->inY, w), onOut = !onIn && insidePort(band->outX, band->outY, w);
    if (onIn || onOut) {
        const CanvasPoint at = onIn ? CanvasPoint{band->inX, band->inY} : CanvasPoint{band->outX, band->outY};
        // Kinds 2 and 3 are the own band's input and output port nodes, 5 and 6 the same for
        // another band. The index uses the -1 / -2 endpoint convention.
        drag_.kind = band->own ? (onIn ? 2 : 3) : (onIn ? 5 : 6);
        drag_.track = band->own ? -1 : band->track;
        drag_.index = onIn ? -1 : -2;
        drag_.grabX = w.x - at.x;
        drag_.grabY = w.y - at.y;
        drag_.startX = drag_.previewX = at.x;
        drag_.startY = drag_.previewY = at.y;
        selNode_ = -1;
        selCable_ = -1;
        invalidateAll();
        return;
    }
    // e. A cable near the point.
    const double pick = xf_.worldDistance(10);
    for (size_t k = 0; k < band->cables.size(); ++k) {
        CanvasPoint a, b;
        if (!outputPort(*band, band->cables[k].from, a) || !inputPort(*band, band->cables[k].to, b)) continue;
        if (cableDistance(a, b, w.x, w.y) <= pick) {
            selCableTrack_ = track;
            selCable_ = static_cast<int>(k);
            selNode_ = -1;
            invalidateAll();
            return;
        }
    }
    // f. Empty canvas.
    selNode_ = -1;
    selCable_ = -1;
    invalidateAll();
}

// A running value drag takes every move and returns early, so cable and node drags do not advance
// during it.
void AnalyzerView::canvasMouseMove(int x, int y) {
    if (popup_.dragRow >= 0 && popup_.dragRow < static_cast<int>(popup_.rows.size())) {
        // 150 pixels of vertical travel cover the full range, upward increasing: a start of 0.4
        // with the mouse 30 pixels higher gives 0.4 + 0.2 = 0.6, clamped to 0..1.
        const double value = std::clamp(popup_.dragStartValue + (popup_.dragStartY - y) / 150.0, 0.0, 1.0);
        ParamRow& row = popup_.rows[static_cast<size_t>(popup_.dragRow)];
        RemoteEdit e = edit(kEditParam, popup_.node);
        e.paramId = row.id;
        e.x = value;
        const int track = popup_.track == -1 ? ownTrack() : popup_.track;
        // For the own track the value goes straight into the graph and paramChanged_ defers saving
        // to the release. Other tracks get an applyEdit on every move.
        if (track == ownTrack()) {
            // Applied at once; saved and published when the drag ends.
            nameEditStep(*owner_, stepNameOf(e));
            if (owner_->graph.setParam(popup_.node, row.id, value)) paramChanged_ = true;
        } else {
            applyEdit(track, e);
        }
        logLinef("param: track=%d node=%d row=%d id=%d value=%.3f", track, popup_.node, popup_.dragRow,
                 static_cast<int>(row.id), value);
        // Rows are reloaded so the popup shows the value just set.
        loadParamRows();
        invalidateAll();
        return;
    }
    bool repaint = false;
    if (menu_.open) {
        const int row = menuRowAt(x, y);
        if (row != menu_.hover) {
            menu_.hover = row;
            repaint = true;
        }
    }
    const CanvasPoint w = xf_.toWorld(x, y);
    // hasTarget is cleared on every move, so leaving the radius drops the highlight. Side 0 / 1
    // only offers ports on the opposite side of the start port: inputs for a drag from an output,
    // outputs for a drag from an input.
    if (cable_.active) {
        cable_.mouseX = x;
        cable_.mouseY = y;
        const std::vector<CanvasBand> bands = buildBands();
        cable_.hasTarget = false;
        if (const CanvasBand* band = bandOfTrack(bands, cable_.track)) {
            CanvasPort target;
            if (nearestPort(*band, w.x, w.y, xf_.worldDistance(22), cable_.start.output ? 0 : 1, target)) {
                cable_.hasTarget = true;
                cable_.target = target;
            }
        }
        repaint = true;
    } else if (drag_.kind >= 4) {
        drag_.previewX = w.x - drag_.grabX;
        drag_.previewY = w.y - drag_.grabY;
        repaint = true;
    } else if (drag_.kind == 2 || drag_.kind == 3) {
        CanvasPoint& port = drag_.kind == 2 ? masterIn_ : masterOut_;
        port = {w.x - drag_.grabX, w.y - drag_.grabY};
        repaint = true;
    } else if (drag_.kind == 1 && drag_.index >= 0 && drag_.index < kMaxBandNodes) {
        nodePos_[static_cast<size_t>(drag_.index)] = {w.x - drag_.grabX, w.y - drag_.grabY};
        repaint = true;
    }
    if (repaint) invalidateAll();
}

bool AnalyzerView::canvasPressActive() const {
    return drag_.kind != 0 || cable_.active || popup_.dragRow >= 0;
}

// The order follows the press handling, but ports are looked up only in bands.front(), while node
// boxes are checked in every band.
CursorShape AnalyzerView::canvasCursor(int x, int y) {
    if (popup_.dragRow >= 0) return CursorShape::SizeNS;
    int px = 0, py = 0, pw = 0, ph = 0;
    if (popupRect(px, py, pw, ph) && x >= px && x <= px + pw && y >= py && y <= py + ph) {
        // The y - py >= 26 test already keeps row non-negative.
        const int row = (y - py - 26) / 18;
        const bool onRow = y - py >= 26 && row < static_cast<int>(popup_.rows.size());
        return onRow ? CursorShape::SizeNS : CursorShape::Hand;
    }
    if (menu_.open) {
        return menuRowAvailable(menuRowAt(x, y)) ? CursorShape::Hand : CursorShape::Arrow;
    }
    if (drag_.kind != 0) return CursorShape::SizeAll;
    const CanvasPoint w = xf_.toWorld(x, y);
    const std::vector<CanvasBand> bands = buildBands();
    CanvasPort port;
    if (nearestPort(bands.front(), w.x, w.y, xf_.worldDistance(22), -1, port)) return CursorShape::Hand;
    for (const CanvasBand& b : bands)
        for (const CanvasPoint& node : b.nodes)
            if (insideNode(node, w)) return CursorShape::Hand;
    return CursorShape::Arrow;
}

void AnalyzerView::canvasMouseUp(int x, int y) {
    const CanvasPoint w = xf_.toWorld(x, y);
    std::vector<CanvasBand> bands = buildBands();
    // 1. A double-click opens the node's plug-in editor.
    if (doubleClick_ && drag_.kind != 0 && !moved_ &&
        (drag_.kind == 1 || drag_.kind == 4) && drag_.previewX == drag_.startX && drag_.previewY == drag_.startY &&
        (drag_.kind != 1 || (nodePos_[static_cast<size_t>(drag_.index)].x == drag_.startX &&
                             nodePos_[static_cast<size_t>(drag_.index)].y == drag_.startY))) {
        // Opens the editor only for a flagged double-click on a node drag (kind 1 or 4) whose
        // preview, and for an own node also nodePos_, never left the start.
        const int track = drag_.kind == 1 ? ownTrack() : drag_.track;
        const int node = drag_.index;
        drag_ = NodeDrag{};
        doubleClick_ = false;
        openEditorOf(track, node);
        invalidateAll();
        return;
    }
    doubleClick_ = false;
    // 2. A cable drag ends.
    if (cable_.active) {
        // cable_ is copied and cleared first, so the drag ends whichever branch below handles the
        // drop.
        const CableDrag drag = cable_;
        cable_ = CableDrag{};
        const CanvasBand* band = bandOfTrack(bands, drag.track);
        bool done = false;
        // First choice: a drag from an output dropped on another node's side-chain marker in the
        // same band makes that node's side-chain source the start endpoint, which can be -1 for
        // Audio Input.
        if (band != nullptr && drag.start.output) {
            for (int i = 0; i < band->nodeCount() && !done; ++i) {
                if (i == drag.start.endpoint) continue;
                // kSideChainRadius is compared in world units without zoom scaling, unlike the
                // port radius.
                if (distance(sideChainMarker(*band, i), w) <= kSideChainRadius) {
                    RemoteEdit e = edit(kEditSideChain, i);
                    e.x = drag.start.endpoint;
                    applyEdit(band->track, e);
                    done = true;
                }
            }
        }
        CanvasPort target;
        if (!done && band != nullptr &&
            nearestPort(*band, w.x, w.y, xf_.worldDistance(22), -1, target) && target.output != drag.start.output) {
            RemoteEdit e = edit(kEditAddCable, -1);
            // The cable always runs output to input: from node 2's output to Audio Output gives
            // from 2, to -2; from node 3's input to Audio Input gives from -1, to 3.
            e.from = drag.start.output ? drag.start.endpoint : target.endpoint;
            e.to = drag.start.output ? target.endpoint : drag.start.endpoint;
            applyEdit(band->track, e);
            done = true;
        }
        if (!done) {
            // A drop on a marker not handled above is used up here. Only a drag from a node's own
            // output onto its own marker sends an edit.
            for (const CanvasBand& b : bands)
                for (int i = 0; i < b.nodeCount() && !done; ++i)
                    if (distance(sideChainMarker(b, i), w) <= kSideChainRadius) {
                        if (&b == band && drag.start.output && drag.start.endpoint == i) {
                            RemoteEdit e = edit(kEditSideChain, i);
                            e.x = i;
                            applyEdit(b.track, e);  // the model refuses a node as its own source
                        }
                        done = true;
                    }
        }
        if (!done) {
            // A drop on a port of a different band makes no cable and only shows a hint.
            for (const CanvasBand& b : bands) {
                if (&b == band) continue;
                CanvasPort other;
                if (nearestPort(b, w.x, w.y, xf_.worldDistance(22), -1, other)) {
                    showToast(uiText("hint_cross_cable"));
                    break;
                }
            }
        }
        invalidateAll();
        return;
    }
    // 3.-6. Drops of nodes and port nodes.
    const NodeDrag drag = drag_;
    drag_ = NodeDrag{};
    if (drag.kind == 1 && drag.index >= 0 && drag.index < kMaxBandNodes) {
        const CanvasPoint now = nodePos_[static_cast<size_t>(drag.index)];
        const bool changed = now.x != drag.startX || now.y != drag.startY;
        // The target band is chosen by the release's world y, using the 40-unit allowance in
        // bandBelow.
        const CanvasBand* below = bandBelow(bands, w.y);
        if (changed && below != nullptr && !below->own) {
            // Sent to that track as a move: the own instance drains it and
            // queues the insert there.
            RemoteEdit e = edit(kEditSendToTrack, drag.index);
            e.targetTrack = below->track;
            e.flag = 0;
            // The drop point is turned into the target band's coordinates by undoing its offset -
            // anchor shift: offset 430, anchor 0 and a world top of 500 give ty = 70.
            const double tx = w.x - drag.grabX;
            const double ty = w.y - drag.grabY - below->offset + below->anchor;
            {
                std::lock_guard<std::recursive_mutex> document(owner_->documentLock);
                // The destination position is stored in the own rack under the document lock
                // before the edit is queued. nodePos_ is put back to the start so the node stays
                // drawn in place in the own band.
                owner_->rack.setSlotPosition(drag.index, static_cast<float>(tx), static_cast<float>(ty));
            }
            e.track = ownTrack();
            nodePos_[static_cast<size_t>(drag.index)] = {drag.startX, drag.startY};
            logLinef("edit: kind=%d track=%d my=%d index=%d from=%d to=%d", e.kind, below->track, ownTrack(), e.index,
                     e.from, e.to);
            queueRemoteEdit(e);
            moved_ = true;
        } else if (changed) {
            moved_ = true;
            nameEditStep(*owner_, stepNameOf(edit(kEditMoveSlot, drag.index)));
            saveLayout(drag.index, 0);
        }
    } else if (drag.kind == 4) {
        // y is converted back to the source band's coordinates. A drop over a different non-own
        // band becomes a send to that track, with y recomputed for the target band.
        const CanvasBand* from = bandOfTrack(bands, drag.track);
        const CanvasBand* below = bandBelow(bands, w.y);
        if (from != nullptr && (drag.previewX != drag.startX || drag.previewY != drag.startY)) {
            RemoteEdit e = edit(kEditMoveSlot, drag.index);
            e.x = drag.previewX;
            e.y = drag.previewY - from->offset + from->anchor;
            if (below != nullptr && !below->own && below->track != drag.track) {
                e.kind = kEditSendToTrack;
                e.targetTrack = below->track;
                e.y = drag.previewY - below->offset + below->anchor;
            }
            applyEdit(drag.track, e);
            moved_ = true;
        }
    } else if (drag.kind == 5 || drag.kind == 6) {
        // A port node of another band always sends a move on release, even when it did not move.
        const CanvasBand* from = bandOfTrack(bands, drag.track);
        if (from != nullptr) {
            RemoteEdit e = edit(kEditMovePort, drag.kind == 5 ? -1 : -2);
            e.x = drag.previewX;
            e.y = drag.previewY - from->offset + from->anchor;
            applyEdit(drag.track, e);
        }
    } else if (drag.kind == 2 || drag.kind == 3) {
        // Own port nodes are saved only when they actually moved.
        const CanvasPoint now = drag.kind == 2 ? masterIn_ : masterOut_;
        if (now.x != drag.startX || now.y != drag.startY) {
            nameEditStep(*owner_, stepNameOf(edit(kEditMovePort, drag.kind == 2 ? -1 : -2)));
            saveLayout(-1, drag.kind == 2 ? -1 : -2);
        }
    }
    // 7. A value drag ends: saved and published once.
    if (popup_.dragRow >= 0) {
        popup_.dragRow = -1;
        if (paramChanged_) {
            paramChanged_ = false;
            saveLayout(-1, 0);
        }
    }
    invalidateAll();
}

// Tried in order: side-chain markers in any band, node boxes for the context menu, closing an open
// menu or popup, cable deletion, and finally the empty-canvas menu.
void AnalyzerView::canvasRightDown(int x, int y) {
    const CanvasPoint w = xf_.toWorld(x, y);
    const std::vector<CanvasBand> bands = buildBands();
    for (const CanvasBand& b : bands)
        for (int i = 0; i < b.nodeCount(); ++i)
            if (distance(sideChainMarker(b, i), w) <= kSideChainRadius) {
                RemoteEdit e = edit(kEditSideChain, i);
                e.x = -3;
                applyEdit(b.track, e);
                invalidateAll();
                return;
            }
    // Highest index first, matching the left-press order for overlapping nodes.
    for (const CanvasBand& b : bands)
        for (int i = b.nodeCount() - 1; i >= 0; --i)
            if (insideNode(b.nodes[static_cast<size_t>(i)], w)) {
                openMenu(b.own ? -1 : b.track, i, x, y);
                {
                    const RackSlot* slot = i < static_cast<int>(b.slots.size()) ? &b.slots[static_cast<size_t>(i)] : nullptr;
                    // The plug-in flag is set only for a non-builtin slot with a path. For the own
                    // band, isolation comes from the live graph and overrides the stored slot
                    // flag.
                    menu_.plugin = slot != nullptr && slot->builtin == 0 && !slot->path.empty();
                    menu_.isolated = slot != nullptr && slot->isolated;
                    NodeSummary own;
                    if (b.own && owner_ != nullptr && owner_->graph.getNodeSummary(i, own)) menu_.isolated = own.isolated != 0;
                    // A plug-in's rows make the menu taller: keep it inside the view.
                    menu_.y = std::clamp(y, 6, kViewHeight - menuHeight() - 6);
                }
                // The popup is closed but retargeted to the pressed node, so its rows are loaded
                // for that node.
                popup_.open = false;
                popup_.track = menu_.track;
                popup_.node = i;
                loadParamRows();
                invalidateAll();
                return;
            }
    // A right press on nothing while a menu or popup is open only closes them.
    if (menu_.open || popup_.open) {
        menu_.open = false;
        popup_.open = false;
        invalidateAll();
        return;
    }
    // A right press within 10 screen pixels of a cable, in any band, deletes the first such cable
    // at once.
    const double pick = xf_.worldDistance(10);
    for (const CanvasBand& b : bands)
        for (size_t k = 0; k < b.cables.size(); ++k) {
            CanvasPoint a, c;
            if (!outputPort(b, b.cables[k].from, a) || !inputPort(b, b.cables[k].to, c)) continue;
            if (cableDistance(a, c, w.x, w.y) <= pick) {
                RemoteEdit e = edit(kEditRemoveCable, -1);
                e.from = b.cables[k].from;
                e.to = b.cables[k].to;
                applyEdit(b.track, e);
                selCable_ = -1;
                showToast(uiText("canvas_cable_deleted"));
                return;
            }
        }
    // Empty canvas: the menu of undo and redo.
    openMenu(-1, -1, x, y);
    invalidateAll();
}

void AnalyzerView::runMenuRow(int row) {
    if (!menuRowAvailable(row)) return;
    const int track = menu_.track == -1 ? ownTrack() : menu_.track;
    const MenuItem item = menuItem(row);
    if (item == MenuItem::Undo || item == MenuItem::Redo) {
        undoRedo(item == MenuItem::Redo);
    } else if (item == MenuItem::Params) {
        openPopup(menu_.track, menu_.node);
    } else if (item == MenuItem::Bypass) {
        const std::vector<CanvasBand> bands = buildBands();
        const CanvasBand* band = bandOfTrack(bands, menu_.track);
        const bool bypassed = band != nullptr && menu_.node < static_cast<int>(band->slots.size()) &&
                              band->slots[static_cast<size_t>(menu_.node)].bypass;
        RemoteEdit e = edit(kEditBypass, menu_.node);
        // The flag is the opposite of the slot's bypass state; when the band is not found, bypass
        // is set to 1.
        e.flag = band == nullptr || !bypassed ? 1 : 0;
        applyEdit(track, e);
    } else if (item == MenuItem::Remove) {
        applyEdit(track, edit(kEditRemove, menu_.node));
        popup_.open = false;
        selNode_ = -1;
    } else if (item == MenuItem::Isolate) {
        RemoteEdit e = edit(kEditIsolate, menu_.node);
        // The flag is the opposite of the isolation state taken when the menu opened.
        e.flag = menu_.isolated ? 0 : 1;
        applyEdit(track, e);
    } else if (item == MenuItem::Restart) {
        applyEdit(track, edit(kEditRestart, menu_.node));
    }
}

void AnalyzerView::canvasWheel(int x, int y, int delta) {
    // Only the sign of delta counts: each message is one zoom step, however large the delta.
    zoomAbout(xf_, x, y, delta > 0);
    invalidateAll();
}

void AnalyzerView::canvasKey(unsigned key) {
    // Escape closes the menu and popup first; a cable drag is cancelled only when neither is open.
    if (key == VK_ESCAPE) {
        if (menu_.open || popup_.open) {
            menu_.open = false;
            popup_.open = false;
        } else if (cable_.active) {
            cable_ = CableDrag{};
        }
    } else if (key == VK_DELETE) {
        // A selected cable takes precedence over a selected node.
        if (selCable_ >= 0) {
            const std::vector<CanvasBand> bands = buildBands();
            const CanvasBand* band = bandOfTrack(bands, selCableTrack_);
            // The index is checked again because the band's cable list may have changed since the
            // cable was selected.
            if (band != nullptr && selCable_ < static_cast<int>(band->cables.size())) {
                RemoteEdit e = edit(kEditRemoveCable, -1);
                e.from = band->cables[static_cast<size_t>(selCable_)].from;
                e.to = band->cables[static_cast<size_t>(selCable_)].to;
                applyEdit(band->track, e);
                logLine("wire: cable deleted");
            }
            selCable_ = -1;
        } else if (selNode_ >= 0) {
            applyEdit(selTrack_ == -1 ? ownTrack() : selTrack_, edit(kEditRemove, selNode_));
            selNode_ = -1;
        }
    } else if (key == VK_F5) {
        // F5 resets the view to zoom 1 with no pan.
        xf_.zoom = 1.0;
        xf_.panX = xf_.panY = 0;
    }
    invalidateAll();
}

}  // namespace zel
