// The assistant's graph edits on the canvas: a virtual cursor flies to the
// place of the edit, then the edit is executed on the UI thread and its
// outcome handed back to the waiting worker. Each action is executed at most
// once, and only by the editor of the instance it targets.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstdio>

#include "assistant/editor_bridge.h"
#include "base/log.h"
#include "graph/node_graph.h"
#include "mixer/instance_context.h"
#include "mixer/mixer.h"
#include "ui/analyzer_view.h"
#include "ui/draw.h"
#include "ui/palette.h"
#include "ui/text_fit.h"
#include "vst3host/hosted_editor.h"

namespace zel {
namespace {

using palette::kAccent;
using palette::kBright;

// Ease-out curve. It rises fast and then slows: 0 gives 0, 0.5 gives 0.75 and 1 gives 1.
double ease(double p) { return 1.0 - (1.0 - p) * (1.0 - p); }

}  // namespace

// Takes queued actions for this window until one is still live and meant for this editor. Every
// other action is completed at once as a failure, so its waiting worker gets an answer. It then
// lays out the cursor's path in world coordinates: a start point, a waypoint and a target.
void AnalyzerView::startAiAction() {
    if (action_ != nullptr || window_ == nullptr) return;  // the running one takes the next when it ends
    for (;;) {
        std::shared_ptr<AiAction> next = takeNextAction(window_);
        if (next == nullptr) return;
        bool abandoned = false;
        {
            // Read under the bridge's rules: beginExecution is the authority;
            // here only a first look to skip the animation of a dead action.
            abandoned = next->abandoned || next->done;
        }
        // This first look can only skip the animation. An action that dies later is still caught
        // by beginExecution in executeAiAction.
        if (abandoned) {
            completeAction(next, false, "abandoned");
            continue;
        }
        // The action's target is compared with the owner's peerId. A mismatch is answered right
        // away instead of being animated here.
        if (next->target != owner_->peerId.load()) {
            completeAction(next, false, "the action is for another track's editor");
            continue;
        }
        action_ = next;
        break;
    }
    logLinef("ai: begin kind=%d", action_->kind);
    // GetTickCount64 counts milliseconds, so a parameter edit (kind 5) takes 260 ms and every
    // other kind takes 800 ms.
    actionDuration_ = action_->kind == 5 ? 260.0 : 800.0;
    actionStart_ = GetTickCount64();
    actionProgress_ = 0.0;
    // The start is a fixed screen point converted to world coordinates, so it stays put on screen
    // whatever the pan or zoom.
    actionStartPoint_ = xf_.toWorld(866, 674);
    const std::vector<CanvasBand> bands = buildBands();
    // front() needs buildBands to return at least one band; that first band is used for this
    // editor's own ports.
    const CanvasBand& own = bands.front();
    auto nodeCentre = [&](int slot) {
        // A slot outside 0..63 gives the start point, so the cursor does not move for that leg.
        if (slot < 0 || slot > 63) return actionStartPoint_;
        const CanvasPoint p = viewNode(slot);
        return CanvasPoint{p.x + kNodeW / 2, p.y + kNodeH / 2};
    };
    const AiAction& a = *action_;
    switch (a.kind) {
        case 0:
        case 1: {
            CanvasPoint from{0, 0}, to{0, 0};
            if (a.from <= 63) outputPort(own, a.from, from);
            if (a.to <= 63) inputPort(own, a.to, to);
            // Slots at or past the band's node count get no port from the band. Their cable end is
            // taken from the view node instead: the right edge for a source, the left edge for a
            // destination, 44 units down.
            if (a.from >= 0 && a.from <= 63 && a.from >= own.nodeCount()) {
                const CanvasPoint p = viewNode(a.from);
                from = {p.x + kNodeW, p.y + 44};
            }
            if (a.to >= 0 && a.to <= 63 && a.to >= own.nodeCount()) {
                const CanvasPoint p = viewNode(a.to);
                to = {p.x, p.y + 44};
            }
            // For cables the cursor first flies to the output end, then drags to the input end;
            // paintAiOverlay draws the cable between these two points.
            actionWaypoint_ = from;
            actionTarget_ = to;
            break;
        }
        case 2:
            actionWaypoint_ = xf_.toWorld(1048, 76);
            actionTarget_ = nodeCentre(a.slot);
            break;
        default:
            // Removal, bypass and parameter edits put the waypoint on the target. The middle phase
            // then holds still, or wiggles for kind 5.
            actionWaypoint_ = actionTarget_ = nodeCentre(a.slot);
            break;
    }
    cursorX_ = actionStartPoint_.x;
    cursorY_ = actionStartPoint_.y;
    startAnimationTimer(15);
    invalidateAll();
}

// Moves the cursor through three phases and runs the action once progress reaches 1.
void AnalyzerView::aiTick() {
    if (action_ == nullptr) return;
    const std::uint64_t now = GetTickCount64();
    if (drag_.kind != 0 || panning_) {
        // Held: the progress stays, the start moves on.
        actionStart_ = now - static_cast<std::uint64_t>(actionProgress_ * actionDuration_);
        return;
    }
    // Progress is the elapsed fraction, capped at 1. For example, 400 ms of 800 gives 0.5.
    const double t = std::min(1.0, static_cast<double>(now - actionStart_) / actionDuration_);
    actionProgress_ = t;
    const double sx = actionStartPoint_.x, sy = actionStartPoint_.y;
    const double wx = actionWaypoint_.x, wy = actionWaypoint_.y;
    const double tx = actionTarget_.x, ty = actionTarget_.y;
    // The phases are 0–0.32 to the waypoint, 0.32–0.88 from waypoint to target, then rest on the
    // target. At t = 0.16, w = ease(0.5) = 0.75, so the cursor is three quarters of the way to the
    // waypoint.
    if (t < 0.32) {
        const double w = ease(t / 0.32);
        cursorX_ = sx + (wx - sx) * w;
        cursorY_ = sy + (wy - sy) * w;
    } else if (t < 0.88) {
        if (action_->kind == 5) {
            cursorY_ = ty;
            // One full sine period spans the middle phase. Dividing 23 by the zoom keeps the swing
            // at 23 pixels on screen.
            cursorX_ = tx + std::sin(2 * std::numbers::pi * (t - 0.32) / 0.56) * 23 / xf_.zoom;
        } else {
            const double w = ease((t - 0.32) / 0.56);
            cursorX_ = wx + (tx - wx) * w;
            cursorY_ = wy + (ty - wy) * w;
        }
    } else {
        cursorX_ = tx;
        cursorY_ = ty;
    }
    invalidateAll();
    // executeAiAction clears action_, so later ticks return early and the action runs only once.
    if (t >= 1.0) executeAiAction();
}

void AnalyzerView::executeAiAction() {
    // action_ is emptied before anything else. Ticks and painting then see no running action, and
    // startAiAction may take the next one.
    std::shared_ptr<AiAction> action = std::move(action_);
    action_.reset();
    if (action == nullptr) return;
    // beginExecution has the final say. A refused action is completed as abandoned, and the queue
    // moves on.
    if (!beginExecution(action)) {
        completeAction(action, false, "abandoned");
        startAiAction();
        return;
    }
    // Part of the running task's step; an action from elsewhere is a step of its own.
    const EditStepScope step(*owner_, StepName{"step_assistant", "", 0});
    NodeGraph& graph = owner_->graph;
    const AiAction& a = *action;
    bool ok = false;
    switch (a.kind) {
        case 0:
            ok = graph.addCable(a.from, a.to);
            saveLayout(-1, 0);
            break;
        case 1:
            ok = graph.removeCable(a.from, a.to);
            saveLayout(-1, 0);
            break;
        case 2: {
            if (a.slot < 0 || a.slot > 63) break;
            // Obstacles are the positions of the nodes before the slot (at most the node count),
            // plus the master in and out points when the rack has them.
            std::vector<CanvasPoint> obstacles(nodePos_.begin(), nodePos_.begin() + std::min(a.slot, graph.nodeCount()));
            {
                std::lock_guard<std::recursive_mutex> document(owner_->documentLock);
                if (owner_->rack.masterInSet) obstacles.push_back(masterIn_);
                if (owner_->rack.masterOutSet) obstacles.push_back(masterOut_);
            }
            // The search for free room starts from a point up and to the left of the target, away
            // from the obstacles gathered above.
            const CanvasPoint spot = freeSpot({actionTarget_.x - 112, actionTarget_.y - 44}, obstacles);
            // Later nodes keep their places as their indexes move down by one.
            for (int i = kMaxBandNodes - 1; i > a.slot; --i) nodePos_[static_cast<size_t>(i)] = nodePos_[static_cast<size_t>(i) - 1];
            nodePos_[static_cast<size_t>(a.slot)] = spot;
            if (a.builtinKind != 0) {
                // The rack gets the slot only when the graph accepted the built-in. The rack index
                // is capped at the rack's slot count.
                if (graph.insertBuiltin(a.slot, a.builtinKind)) {
                    std::lock_guard<std::recursive_mutex> document(owner_->documentLock);
                    owner_->rack.insertBuiltinSlot(std::min(a.slot, static_cast<int>(owner_->rack.slots.size())), a.builtinKind);
                }
            } else {
                vst3host::ClassId classId{};
                std::string name = a.text2, vendor = a.text3, foundName, foundVendor;
                // A found class fills the class id. It also replaces the name when none was given
                // or the name equals text1, and supplies the vendor when none was given.
                if (firstAudioClass(a.text1, classId, foundName, foundVendor)) {
                    if (name.empty() || name == a.text1) name = foundName;
                    if (vendor.empty()) vendor = foundVendor;
                }
                // A slot past the end inserts at the end of the graph. Success is judged only
                // afterward, by the slot lying within the new node count.
                const int position = std::min(a.slot, graph.nodeCount());
                graph.insertPlugin(position, a.text1, name, vendor, classId);
                std::lock_guard<std::recursive_mutex> document(owner_->documentLock);
                owner_->rack.insertPluginSlot(position, a.text1, name, vendor, classId);
            }
            saveLayout(a.slot, 0);
            ok = a.slot < graph.nodeCount();
            break;
        }
        case 3:
            if (a.slot >= 0 && a.slot < graph.nodeCount()) {
                // The node's editor is closed before the node is removed.
                if (vst3host::HostedInstance* instance = graph.getInstance(a.slot)) vst3host::closeEditor(instance);
                graph.removeNode(a.slot);
                {
                    std::lock_guard<std::recursive_mutex> document(owner_->documentLock);
                    owner_->rack.removeSlot(a.slot);
                }
                // Positions move up by one to follow the indexes, which move down; the mirror of
                // the insert shift.
                for (int i = a.slot; i + 1 < kMaxBandNodes; ++i) nodePos_[static_cast<size_t>(i)] = nodePos_[static_cast<size_t>(i) + 1];
                // The selection is kept within range. An emptied graph leaves it at −1.
                selNode_ = std::min(selNode_, graph.nodeCount() - 1);
                saveLayout(-1, 0);
                ok = true;
            }
            break;
        case 4:
            if (a.slot >= 0 && a.slot < graph.nodeCount()) {
                {
                    std::lock_guard<std::recursive_mutex> document(owner_->documentLock);
                    owner_->rack.setSlotBypass(a.slot, a.bypass != 0);
                }
                graph.setBypass(a.slot, a.bypass != 0);
                saveLayout(-1, 0);
                ok = true;
            }
            break;
        case 5: {
            ok = graph.setParam(a.slot, a.paramId, a.value);
            NodeSummary s;
            // After a parameter change the layout is saved only for nodes that are not plug-ins.
            if (ok && graph.getNodeSummary(a.slot, s) && s.kind != kPluginNode) saveLayout(-1, 0);
            break;
        }
        default:
            break;
    }
    // Only cable and node changes (kinds 0–3) mark the graph as changed; bypass and parameter
    // edits do not.
    if (ok && a.kind <= 3) graphChanged_ = true;
    logLinef("ai: done kind=%d ok=%d", a.kind, ok ? 1 : 0);
    completeAction(action, ok, "");
    invalidateAll();
    // Chains straight to the next queued action, if any.
    startAiAction();
}

// Draws the animated cursor and a hint of the edit on top of the canvas, in screen coordinates.
void AnalyzerView::paintAiOverlay(HDC dc) {
    if (action_ == nullptr) return;
    const AiAction& a = *action_;
    const double t = actionProgress_;
    auto screen = [&](double x, double y) { return xf_.toScreen(x, y); };
    const CanvasPoint cursor = screen(cursorX_, cursorY_);
    const CanvasPoint way = screen(actionWaypoint_.x, actionWaypoint_.y);
    const CanvasPoint target = screen(actionTarget_.x, actionTarget_.y);
    auto ring = [&](CanvasPoint at, double p) {
        p = std::clamp(p, 0.0, 1.0);
        aaRing(dc, static_cast<float>(at.x), static_cast<float>(at.y), static_cast<float>(6 + 16 * p), 2.0f,
               argb(kAccent, static_cast<int>((1 - p) * 170)));
    };
    // Each ring grows from radius 6 to 22 while its alpha falls from 170 to 0. At p = 0.5 that is
    // radius 14, alpha 85. The waypoint pulses over 0.28–0.42 and the target from 0.86 on.
    if (t >= 0.28 && t < 0.42) ring(way, (t - 0.28) / 0.14);
    if (t >= 0.86) ring(target, (t - 0.86) / 0.14);
    // From 0.38 on, a cable is drawn from the waypoint to the moving cursor, with discs at both
    // ends.
    if ((a.kind == 0 || a.kind == 1) && t >= 0.38) {
        const auto c = cableCurve(way, cursor);
        const POINT p[4] = {{c[0].x, c[0].y}, {c[1].x, c[1].y}, {c[2].x, c[2].y}, {c[3].x, c[3].y}};
        aaBezier(dc, p, 2.0f, argb(kAccent));
        aaDisc(dc, static_cast<float>(way.x), static_cast<float>(way.y), 8.0f, argb(kAccent), 0xA0141412, 1.5f);
        aaDisc(dc, static_cast<float>(target.x), static_cast<float>(target.y), 8.0f, argb(RGB(74, 73, 70)), 0xA0141412, 1.5f);
    } else if (a.kind == 2 && t >= 0.34 && t < 0.88) {
        // During the middle phase, an insert shows a labelled box that follows the cursor. With no
        // name given it reads "plugin".
        roundRect(dc, cursor.x - 75, cursor.y - 20, cursor.x + 75, cursor.y + 20, 10, RGB(36, 35, 32), kAccent);
        HFONT font = uiFont(10, true);
        const std::string name = a.text2.empty() ? "plugin" : a.text2;
        drawText(dc, font, cursor.x - 63, cursor.y - 8, fitText(dc, font, name, 126), kBright);
    } else if (a.kind == 3 || a.kind == 4) {
        // Removal and bypass outline a node-sized box, scaled by zoom and centred on the target,
        // in a different colour for each kind.
        const float w = static_cast<float>(kNodeW * xf_.zoom), h = static_cast<float>(kNodeH * xf_.zoom);
        aaRectOutline(dc, target.x - w / 2, target.y - h / 2, w, h, 2.0f, a.kind == 3 ? 0xC8D88A8A : 0xC893AEC9);
    } else if (a.kind == 5 && t >= 0.3) {
        // The box sits above the node's top edge and shows the parameter's text and its value with
        // two decimals.
        const int cx = target.x;
        const int ty = target.y - static_cast<int>(kNodeH * xf_.zoom / 2);
        roundRect(dc, cx - 95, ty - 54, cx + 95, ty - 10, 10, RGB(30, 29, 26), kAccent);
        HFONT small = uiFont(9, false);
        drawText(dc, small, cx - 83, ty - 48, fitText(dc, small, a.text2, 166), RGB(148, 146, 139));
        char value[32];
        std::snprintf(value, sizeof value, "%.2f", a.value);
        drawText(dc, uiFont(12, true), cx - 83, ty - 34, value, kBright);
        drawText(dc, small, cx + 25, ty - 32, "parameter", RGB(108, 106, 99));
    }
    static const float kArrow[7][2] = {{0, 0}, {0, 22.5f}, {5.75f, 17.5f}, {10, 26.75f}, {14.25f, 24.75f}, {10, 15.75f}, {16.75f, 15.25f}};
    // The shadow is the same shape, shifted down and to the right. It is drawn first, then the
    // outlined shape and its fill on top.
    std::vector<FPoint> shadow, arrow;
    for (const auto& p : kArrow) {
        arrow.push_back({cursor.x + p[0] + 0.5f, cursor.y + p[1] + 0.5f});
        shadow.push_back({cursor.x + p[0] + 2.5f, cursor.y + p[1] + 3.0f});
    }
    aaPolygon(dc, shadow, 0x3C000000, 0x3C000000, 6.0f);
    aaPolygon(dc, arrow, 0, 0xFF0E1014, 6.0f);
    aaPolygon(dc, arrow, 0xFFF2F5FA, 0xFFF2F5FA, 3.4f);
}

}  // namespace zel
