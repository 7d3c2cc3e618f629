// World geometry of the graph canvas: the transform between world and screen
// coordinates, ports, cable curves, bands and their hit tests, zoom about a
// point, the tidy layout and the free spot for an inserted node. Portable;
// the painter and the input handlers of the view use it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "mixer/rack.h"

namespace zel {

constexpr int kNodeW = 224;
constexpr int kNodeH = 88;
constexpr int kPortW = 112;
constexpr int kPortH = 34;
constexpr int kMaxBandNodes = 64;

constexpr int kSideChainRadius = 9;
constexpr int kOtherBandOffset = 430;
constexpr int kBandSpacing = 280;

struct CanvasPoint {
    int x = 0;
    int y = 0;
    bool operator==(const CanvasPoint& o) const { return x == o.x && y == o.y; }
};

// screen = world * zoom + pan, each product truncated.
struct CanvasTransform {
    double zoom = 1.0;
    int panX = 0;
    int panY = 0;
    CanvasPoint toScreen(double x, double y) const {
        return {static_cast<int>(x * zoom) + panX, static_cast<int>(y * zoom) + panY};
    }
    CanvasPoint toWorld(int sx, int sy) const {
        return {static_cast<int>((sx - panX) / zoom), static_cast<int>((sy - panY) / zoom)};
    }
    int scaled(double size) const { return static_cast<int>(size * zoom); }
    // A distance of `pixels` screen pixels in world units.
    double worldDistance(double pixels) const { return zoom <= 0.01 ? pixels : pixels / zoom; }
};

// Default grid of node i: x = 36, 400 or 764 by i mod 3, y = 220 + 170 (i div 3).
CanvasPoint defaultNodePosition(int index);

// One track's graph as drawn on the canvas (world coordinates, already
// shifted by offset - anchor for other bands).
struct CanvasBand {
    int track = 0;
    bool own = false;
    std::vector<RackSlot> slots;
    std::vector<CanvasPoint> nodes;  // min(slots, 64)
    int inX = 32, inY = 100, outX = 1016, outY = 100;
    std::vector<RackEdge> cables;
    int offset = 0;
    int anchor = 0;
    int nodeCount() const { return static_cast<int>(nodes.size()); }
};

// The port a cable end uses: output side of -1 / a node, input side of -2 / a node.
// False when the endpoint names no node of the band.
bool outputPort(const CanvasBand& band, int endpoint, CanvasPoint& at);
bool inputPort(const CanvasBand& band, int endpoint, CanvasPoint& at);
CanvasPoint sideChainMarker(const CanvasBand& band, int node);

// The cubic curve of a cable from (x0, y0) to (x1, y1): its four control points.
std::array<CanvasPoint, 4> cableCurve(CanvasPoint from, CanvasPoint to);
// Distance from (x, y) to the curve, measured on 33 points t = k/32.
double cableDistance(CanvasPoint from, CanvasPoint to, double x, double y);

// The band's area for presses: x from inX - 80 to outX + 192, y from m - 40
// to max(m + 34, lowest node y + 88) + 24 with m = min(inY, outY).
bool bandContains(const CanvasBand& band, int x, int y);

// A port of a band: endpoint (-1, -2 or node) and side.
struct CanvasPort {
    int endpoint = 0;
    bool output = false;
};
// The nearest port within `radius` (candidates: Audio Input's output, Audio
// Output's input, then each node's output and input; a later one wins at
// equal distance). `side` -1 any, 0 inputs only, 1 outputs only.
bool nearestPort(const CanvasBand& band, double x, double y, double radius, int side, CanvasPort& port);
CanvasPoint portPoint(const CanvasBand& band, const CanvasPort& port);

// Zoom one wheel step about a screen point (x 1.12 up, / 1.12 down, clamped
// to 0.1..4), keeping the world point under it.
void zoomAbout(CanvasTransform& view, int screenX, int screenY, bool in);

// Tidy layout of one band: columns by longest path (Kahn's order over the
// cables between nodes; a cycle puts every node in the column of its index).
struct TidyResult {
    std::vector<CanvasPoint> nodes;
    CanvasPoint in;
    CanvasPoint out;
    int columns = 0;
    int tallest = 0;  // most nodes in one column
    double zoom = 1.0;
    int panX = 0;
    int panY = 0;
};
TidyResult tidyLayout(int nodeCount, const std::vector<RackEdge>& cables);

// Smoothstep weight of an animation at `elapsedMs` of `durationMs`.
double smoothWeight(double elapsedMs, double durationMs);

// The free spot for an inserted node near `wanted`: rings of 44-unit steps
// around it until a 236 x 100 box overlaps none of `obstacles`.
CanvasPoint freeSpot(CanvasPoint wanted, const std::vector<CanvasPoint>& obstacles);

}  // namespace zel
