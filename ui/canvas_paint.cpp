// The graph canvas: bands built from the models, and their painting. Reads
// the own graph through its snapshot and other tracks through the session's
// published racks; never holds the graph lock while painting.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "graph/node_graph.h"
#include "mixer/instance_context.h"
#include "mixer/session.h"
#include "ui/analyzer_view.h"
#include "ui/draw.h"
#include "ui/palette.h"
#include "assistant/utf8_cut.h"
#include "ui/text_fit.h"
#include "ui/ui_strings.h"

namespace zel {
namespace {

using namespace palette;
constexpr COLORREF kSideChainNone = RGB(108, 106, 99);
constexpr std::uint32_t kPortOutline = 0xA0141412;

COLORREF scaled(COLORREF c, bool own) {
    if (own) return c;
    return RGB(static_cast<int>(GetRValue(c) * 0.62), static_cast<int>(GetGValue(c) * 0.62),
               static_cast<int>(GetBValue(c) * 0.62));
}

void portDot(HDC dc, CanvasPoint screen, COLORREF colour) {
    aaDisc(dc, static_cast<float>(screen.x), static_cast<float>(screen.y), 8.0f, argb(colour), kPortOutline, 1.5f);
}

// The part of the DC that painting can change; items wholly outside it are skipped.
thread_local RECT paintBox{0, 0, 0, 0};

bool visible(int left, int top, int right, int bottom) {
    return right >= paintBox.left && left <= paintBox.right && bottom >= paintBox.top && top <= paintBox.bottom;
}

double levelDb(float peak) { return peak <= 0.00001f ? -120.0 : 20.0 * std::log10(static_cast<double>(peak)); }

}  // namespace

int AnalyzerView::ownTrack() const { return owner_->channel.load(); }

CanvasPoint AnalyzerView::viewNode(int index) const {
    if (index < 0 || index >= kMaxBandNodes) return {};
    return nodePos_[static_cast<size_t>(index)];
}

std::vector<CanvasBand> AnalyzerView::buildBands() {
    std::vector<CanvasBand> bands;
    CanvasBand own;
    own.track = ownTrack();
    own.own = true;
    {
        std::lock_guard<std::recursive_mutex> document(owner_->documentLock);
        own.slots = owner_->rack.slots;
    }
    const int n = std::min(static_cast<int>(own.slots.size()), kMaxBandNodes);
    own.nodes.assign(nodePos_.begin(), nodePos_.begin() + n);
    own.inX = masterIn_.x;
    own.inY = masterIn_.y;
    own.outX = masterOut_.x;
    own.outY = masterOut_.y;
    for (const Cable& c : owner_->graph.getCables()) own.cables.push_back({c.from, c.to});
    // Bands are stacked by their actual extent: the next band starts at its
    // usual offset, or lower when the band above reaches further down.
    // A node being dragged counts where it was picked up, so that dragging it
    // down towards another band does not push that band away.
    int bottom = std::max(own.inY, own.outY) + kPortH;
    for (int i = 0; i < own.nodeCount(); ++i)
        bottom = std::max(bottom, (drag_.kind == 1 && drag_.index == i ? drag_.startY : own.nodes[static_cast<size_t>(i)].y) + kNodeH);
    bands.push_back(std::move(own));

    int offset = kOtherBandOffset;
    for (int k = 0; k < 8; ++k) {
        if (k == bands.front().track) continue;
        Rack rack;
        if (!readPublished(k, rack)) continue;
        CanvasBand band;
        band.track = k;
        band.slots = rack.slots;
        const int count = std::min(static_cast<int>(rack.slots.size()), kMaxBandNodes);
        for (int i = 0; i < count; ++i) {
            const RackSlot& s = rack.slots[static_cast<size_t>(i)];
            band.nodes.push_back(s.posSet ? CanvasPoint{static_cast<int>(s.x), static_cast<int>(s.y)}
                                          : CanvasPoint{defaultNodePosition(i).x, 220});
        }
        band.inX = rack.masterInSet ? static_cast<int>(rack.masterInX) : 32;
        band.inY = rack.masterInSet ? static_cast<int>(rack.masterInY) : 100;
        band.outX = rack.masterOutSet ? static_cast<int>(rack.masterOutX) : 1016;
        band.outY = rack.masterOutSet ? static_cast<int>(rack.masterOutY) : 100;
        auto& anchor = anchors_[static_cast<size_t>(k)];
        if (!anchor.has_value()) anchor = band.inY;
        band.anchor = *anchor;
        int top = std::min(band.inY, band.outY), low = std::max(band.inY, band.outY) + kPortH;
        for (const CanvasPoint& p : band.nodes) {
            top = std::min(top, p.y);
            low = std::max(low, p.y + kNodeH);
        }
        // Room for the band's label above its top.
        band.offset = std::max(offset, bottom + 60 - (top - band.anchor));
        bottom = band.offset + (low - band.anchor);
        offset = band.offset + kBandSpacing;
        const int shift = band.offset - band.anchor;
        for (CanvasPoint& p : band.nodes) p.y += shift;
        band.inY += shift;
        band.outY += shift;
        const BandAnimation& tidy = otherTidy_[static_cast<size_t>(k)];
        if (tidy.active) {
            const double w = smoothWeight(static_cast<double>(GetTickCount64() - tidy.start), 650.0);
            auto mix = [w](CanvasPoint a, CanvasPoint b) {
                return CanvasPoint{static_cast<int>(a.x + (b.x - a.x) * w), static_cast<int>(a.y + (b.y - a.y) * w)};
            };
            for (size_t i = 0; i < band.nodes.size() && i < tidy.toNodes.size(); ++i)
                band.nodes[i] = mix(tidy.fromNodes[i], tidy.toNodes[i]);
            const CanvasPoint in = mix(tidy.fromIn, tidy.toIn), out = mix(tidy.fromOut, tidy.toOut);
            band.inX = in.x;
            band.inY = in.y;
            band.outX = out.x;
            band.outY = out.y;
        }
        if (drag_.track == k) {
            if (drag_.kind == 4 && drag_.index >= 0 && drag_.index < band.nodeCount()) {
                band.nodes[static_cast<size_t>(drag_.index)] = {drag_.previewX, drag_.previewY};
            } else if (drag_.kind == 5) {
                band.inX = drag_.previewX;
                band.inY = drag_.previewY;
            } else if (drag_.kind == 6) {
                band.outX = drag_.previewX;
                band.outY = drag_.previewY;
            }
        }
        band.cables = rack.edges;
        bands.push_back(std::move(band));
    }
    return bands;
}

const CanvasBand* AnalyzerView::bandOfTrack(const std::vector<CanvasBand>& bands, int track) const {
    for (const CanvasBand& b : bands)
        if ((track == -1 && b.own) || (!b.own && b.track == track) || (b.own && b.track == track)) return &b;
    return nullptr;
}

void AnalyzerView::paintCanvas(HDC dc) {
    const PaintSession session(dc);
    if (GetClipBox(dc, &paintBox) == ERROR) paintBox = {0, 0, kViewWidth, kViewHeight};
    const std::vector<CanvasBand> bands = buildBands();
    paintedNodes_ = 0;
    for (const CanvasBand& band : bands) {
        paintBand(dc, band);
        paintedNodes_ += band.nodeCount();
    }
    if (cable_.active) {
        drawText(dc, uiFont(10, false), xf_.panX + xf_.scaled(12) + 6, xf_.panY + xf_.scaled(748) - 26,
                 uiText(cable_.hasTarget ? "canvas_release_create" : "canvas_drag_to_connect"), kNormal);
        if (const CanvasBand* band = bandOfTrack(bands, cable_.track)) {
            const CanvasPoint port = portPoint(*band, cable_.start);
            const CanvasPoint startScreen = xf_.toScreen(port.x, port.y);
            const CanvasPoint mouse{cable_.mouseX, cable_.mouseY};
            const CanvasPoint from = cable_.start.output ? startScreen : mouse;
            const CanvasPoint to = cable_.start.output ? mouse : startScreen;
            const auto c = cableCurve(from, to);
            const POINT p[4] = {{c[0].x, c[0].y}, {c[1].x, c[1].y}, {c[2].x, c[2].y}, {c[3].x, c[3].y}};
            aaBezier(dc, p, 2.0f, argb(kAccent));
            if (cable_.hasTarget) {
                const CanvasPoint t = portPoint(*band, cable_.target);
                const CanvasPoint ts = xf_.toScreen(t.x, t.y);
                aaDisc(dc, static_cast<float>(ts.x), static_cast<float>(ts.y), static_cast<float>(9 * xf_.zoom),
                       argb(kAccent), 0, 0);
            }
        }
    }
    paintPopup(dc);
    paintMenu(dc);
}

void AnalyzerView::paintBand(HDC dc, const CanvasBand& band) {
    const bool own = band.own;
    auto screen = [&](CanvasPoint p) { return xf_.toScreen(p.x, p.y); };
    if (!own) {
        const CanvasPoint at = xf_.toScreen(14, band.offset - 21);
        drawText(dc, uiFont(10, false), at.x, at.y, uiTextWithNumber("ch_label_fmt", band.track + 1), kNormal);
    }
    // Side-chain links and markers.
    for (int i = 0; i < band.nodeCount(); ++i) {
        const int source = band.slots[static_cast<size_t>(i)].sc;
        const CanvasPoint marker = screen(sideChainMarker(band, i));
        if (source == -3 && !visible(marker.x - 20, marker.y - 20, marker.x + 10, marker.y + 10)) continue;
        if (source != -3) {
            CanvasPoint from;
            if (outputPort(band, source, from)) {
                const CanvasPoint s = screen(from);
                dashedLine(dc, s.x, s.y, marker.x, marker.y, kSideChain);
            }
        }
        const COLORREF c = source != -3 ? kSideChain : kSideChainNone;
        portDot(dc, marker, c);
        const CanvasPoint label = screen({sideChainMarker(band, i).x - 7, sideChainMarker(band, i).y - 17});
        drawText(dc, uiFont(8, false), label.x, label.y, "SC", c);
    }
    // Cables.
    for (size_t k = 0; k < band.cables.size(); ++k) {
        CanvasPoint a, b;
        if (!outputPort(band, band.cables[k].from, a) || !inputPort(band, band.cables[k].to, b)) continue;
        const bool selected =
            selCable_ == static_cast<int>(k) && ((own && selCableTrack_ == -1) || (!own && selCableTrack_ == band.track));
        const auto c = cableCurve(screen(a), screen(b));
        int left = c[0].x, right = c[0].x, top = c[0].y, bottom = c[0].y;
        for (const CanvasPoint& q : c) {
            left = std::min(left, q.x);
            right = std::max(right, q.x);
            top = std::min(top, q.y);
            bottom = std::max(bottom, q.y);
        }
        if (!visible(left - 3, top - 3, right + 3, bottom + 3)) continue;
        const POINT p[4] = {{c[0].x, c[0].y}, {c[1].x, c[1].y}, {c[2].x, c[2].y}, {c[3].x, c[3].y}};
        aaBezier(dc, p, selected ? 3.0f : 2.0f, argb(selected ? kAccent : own ? RGB(74, 73, 70) : RGB(44, 43, 42)));
    }
    // Port nodes.
    for (int which = 0; which < 2; ++which) {
        const CanvasPoint at = which == 0 ? CanvasPoint{band.inX, band.inY} : CanvasPoint{band.outX, band.outY};
        const COLORREF colour = which == 0 ? (own ? RGB(61, 110, 75) : RGB(45, 83, 56))
                                           : (own ? RGB(121, 68, 60) : RGB(90, 51, 45));
        const CanvasPoint s = screen(at);
        roundRect(dc, s.x, s.y, s.x + xf_.scaled(kPortW), s.y + xf_.scaled(kPortH), xf_.scaled(11), colour, RGB(0, 0, 0));
        const CanvasPoint label = screen({at.x + 11, at.y + 6});
        drawText(dc, uiFont(xf_.scaled(11), true), label.x, label.y,
                 uiTextWithNumber(which == 0 ? "ch_in_fmt" : "ch_out_fmt", band.track + 1), kBright);
        const CanvasPoint sub = screen({at.x + 11, at.y + 21});
        drawText(dc, uiFont(xf_.scaled(8), false), sub.x, sub.y, uiText("stereo"), RGB(224, 220, 212));
        const CanvasPoint dot = which == 0 ? CanvasPoint{at.x + kPortW, at.y + 17} : CanvasPoint{at.x, at.y + 17};
        portDot(dc, screen(dot), colour);
    }
    // Nodes.
    const bool selectedBand = (own && selTrack_ == -1) || (!own && selTrack_ == band.track);
    for (int i = 0; i < band.nodeCount(); ++i) {
        const RackSlot& slot = band.slots[static_cast<size_t>(i)];
        const CanvasPoint at = band.nodes[static_cast<size_t>(i)];
        const COLORREF colour = scaled(slot.bypass ? RGB(120, 122, 140) : kAccent, own);
        const bool selected = selectedBand && selNode_ == i;
        const CanvasPoint s = screen(at);
        // The box with its ports and, when selected, its buttons below.
        if (!visible(s.x - 10, s.y - 10, s.x + xf_.scaled(kNodeW) + 10, s.y + xf_.scaled(kNodeH + 30))) continue;
        roundRect(dc, s.x, s.y, s.x + xf_.scaled(kNodeW), s.y + xf_.scaled(kNodeH), xf_.scaled(20), RGB(36, 35, 32),
                  selected ? colour : RGB(46, 45, 42));
        const CanvasPoint status = screen({at.x + 206, at.y + 18});
        aaDisc(dc, static_cast<float>(status.x), static_cast<float>(status.y), 4.0f, argb(colour), 0, 0);
        const std::string name = slot.builtin == 1 ? uiText("builtin_gain") : slot.builtin == 2 ? uiText("builtin_pan") : slot.name;
        HFONT nameFont = uiFont(xf_.scaled(14), true);
        const CanvasPoint namePos = screen({at.x + 20, at.y + 14});
        drawText(dc, nameFont, namePos.x, namePos.y, fitText(dc, nameFont, name, xf_.scaled(148)), kBright);
        std::string second;
        if (own) {
            NodeSummary summary;
            owner_->graph.getNodeSummary(i, summary);
            if (summary.failed) {
                second = summary.error.empty() ? uiText("load_failed") : summary.error;
                if (second.size() > 24) second = utf8Prefix(second, 23) + ".";
            } else {
                char text[160];
                std::snprintf(text, sizeof text, uiText("node_level_fmt"), summary.parameterCount,
                              levelDb(summary.inputPeak), levelDb(summary.outputPeak));
                second = text;
                if (summary.latency > 0) second += uiTextWithNumber("node_latency_fmt", summary.latency);
            }
        } else {
            second = uiTextWithNumber("ch_label_fmt", band.track + 1);
        }
        HFONT small = uiFont(xf_.scaled(10), false);
        const CanvasPoint secondPos = screen({at.x + 20, at.y + 56});
        drawText(dc, small, secondPos.x, secondPos.y, fitText(dc, small, second, xf_.scaled(184)), kDim);
        const CanvasPoint numberPos = screen({at.x + 176, at.y + 12});
        drawText(dc, uiFont(xf_.scaled(9), true, true), numberPos.x, numberPos.y, std::to_string(i + 1), kDim);
        portDot(dc, screen({at.x, at.y + 44}), colour);
        portDot(dc, screen({at.x + kNodeW, at.y + 44}), colour);
        if (selected) {
            const int top = at.y + 97;
            const CanvasPoint b1 = screen({at.x, at.y + 94}), b1e = screen({at.x + 76, at.y + 114});
            const CanvasPoint b2 = screen({at.x + 84, at.y + 94}), b2e = screen({at.x + 160, at.y + 114});
            roundRect(dc, b1.x, b1.y, b1e.x, b1e.y, 5, RGB(47, 46, 44), RGB(46, 45, 42));
            roundRect(dc, b2.x, b2.y, b2e.x, b2e.y, 5, RGB(47, 46, 44), RGB(46, 45, 42));
            const CanvasPoint l1 = screen({at.x + 10, top}), l2 = screen({at.x + 94, top});
            drawText(dc, small, l1.x, l1.y, uiText(slot.bypass ? "enable" : "bypass"), kBright);
            drawText(dc, small, l2.x, l2.y, uiText("remove"), kBright);
        }
    }
}

bool AnalyzerView::popupRect(int& x, int& y, int& width, int& height) {
    if (!popup_.open) return false;
    const int rows = static_cast<int>(popup_.rows.size());
    const std::vector<CanvasBand> bands = buildBands();
    const CanvasBand* band = bandOfTrack(bands, popup_.track);
    if (band == nullptr || popup_.node < 0 || popup_.node >= band->nodeCount()) return false;
    const CanvasPoint node = xf_.toScreen(band->nodes[static_cast<size_t>(popup_.node)].x,
                                          band->nodes[static_cast<size_t>(popup_.node)].y);
    x = node.x + xf_.scaled(kNodeW) + 10;
    if (node.x + xf_.scaled(kNodeW) > 926) x = node.x - 246;
    x = std::max(x, 6);
    width = 236;
    height = 26 + 18 * rows;
    y = node.y;
    if (y + height > 672) y = 646 - 18 * rows;
    y = std::max(y, 58);
    return true;
}

void AnalyzerView::paintPopup(HDC dc) {
    int x = 0, y = 0, w = 0, h = 0;
    if (!popupRect(x, y, w, h)) return;
    const int rows = static_cast<int>(popup_.rows.size());
    roundRect(dc, x, y, x + w, y + h, 8, RGB(47, 46, 44), RGB(46, 45, 42));
    drawText(dc, uiFont(10, true), x + 10, y + 6, uiText("params"), kBright);
    HFONT font = uiFont(9, false);
    for (int i = 0; i < rows; ++i) {
        const ParamRow& row = popup_.rows[static_cast<size_t>(i)];
        const bool dragged = popup_.dragRow == i;
        if (dragged) roundRect(dc, x + 4, y + 26 + 18 * i, x + 232, y + 43 + 18 * i, 4, RGB(38, 46, 58), kAccent);
        std::string name = row.name.empty() ? "Param" : row.name;
        if (name.size() > 22) name = utf8Prefix(name, 21) + "\xE2\x80\xA6";
        drawText(dc, font, x + 10, y + 29 + 18 * i, name, dragged ? kBright : kNormal);
        const int valueWidth = measureText(dc, font, row.value);
        drawText(dc, font, x + 226 - valueWidth, y + 29 + 18 * i, row.value, dragged ? kBright : kAccent);
    }
}

}  // namespace zel
