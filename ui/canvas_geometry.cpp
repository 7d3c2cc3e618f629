/*
 * Stateless canvas geometry: default node placement, port anchor points, cable curves and their
 * hit distance, band bounds, nearest-port search, zooming about a screen point, the automatic tidy
 * layout and easing. Everything works on the CanvasBand or CanvasTransform passed in, in world
 * coordinates unless a screen point is named. Endpoint -1 stands for a band's input port and -2
 * for its output throughout. tidyLayout places nodes in columns by their longest path from a
 * source and chooses a zoom and pan to fit the result.
 */
#include "ui/canvas_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>

namespace zel {

// A three-column grid 170 apart vertically: index 4 gives column 1, row 1, so (400, 390).
CanvasPoint defaultNodePosition(int index) {
    static const int kColumns[3] = {36, 400, 764};
    return {kColumns[index % 3], 220 + 170 * (index / 3)};
}

// Returns false and leaves `at` untouched for an unknown endpoint; the anchors sit 17 below the
// port's top or 44 below the node's top.
bool outputPort(const CanvasBand& band, int endpoint, CanvasPoint& at) {
    if (endpoint == -1) {
        at = {band.inX + kPortW, band.inY + 17};
        return true;
    }
    if (endpoint < 0 || endpoint >= band.nodeCount()) return false;
    at = {band.nodes[endpoint].x + kNodeW, band.nodes[endpoint].y + 44};
    return true;
}

bool inputPort(const CanvasBand& band, int endpoint, CanvasPoint& at) {
    if (endpoint == -2) {
        at = {band.outX, band.outY + 17};
        return true;
    }
    if (endpoint < 0 || endpoint >= band.nodeCount()) return false;
    at = {band.nodes[endpoint].x, band.nodes[endpoint].y + 44};
    return true;
}

// No bounds check: `node` must be a valid index of the band.
CanvasPoint sideChainMarker(const CanvasBand& band, int node) {
    return {band.nodes[node].x, band.nodes[node].y + 66};
}

// Both handles run horizontally. A mostly vertical cable (2·dx < dy) gets a short 24 handle;
// otherwise half the horizontal span, at least 36. From (0, 0) to (200, 50): h = 100, handles
// (100, 0) and (100, 50).
std::array<CanvasPoint, 4> cableCurve(CanvasPoint a, CanvasPoint b) {
    const int dx = std::abs(b.x - a.x);
    const int dy = std::abs(b.y - a.y);
    const int h = 2 * dx < dy ? 24 : std::max(36, dx / 2);
    return {a, CanvasPoint{a.x + h, a.y}, CanvasPoint{b.x - h, b.y}, b};
}

// An approximation: the smallest distance to 33 samples along the cubic Bézier, not an exact
// projection.
double cableDistance(CanvasPoint from, CanvasPoint to, double x, double y) {
    const auto c = cableCurve(from, to);
    double best = 1e300;
    for (int k = 0; k <= 32; ++k) {
        const double t = k / 32.0, u = 1.0 - t;
        const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
        const double px = b0 * c[0].x + b1 * c[1].x + b2 * c[2].x + b3 * c[3].x;
        const double py = b0 * c[0].y + b1 * c[1].y + b2 * c[2].y + b3 * c[3].y;
        best = std::min(best, std::hypot(px - x, py - y));
    }
    return best;
}

// The box reaches 80 left of the input, 192 right of the output, 40 above the higher port, and 24
// below the lowest node bottom (or the port bottom, 34 below the higher port).
bool bandContains(const CanvasBand& band, int x, int y) {
    const int m = std::min(band.inY, band.outY);
    int lowest = m + 34;
    for (const CanvasPoint& p : band.nodes) lowest = std::max(lowest, p.y + kNodeH);
    return x >= band.inX - 80 && x <= band.outX + 192 && y >= m - 40 && y <= lowest + 24;
}

// The lookup's result is ignored: an invalid endpoint yields a default-constructed point.
CanvasPoint portPoint(const CanvasBand& band, const CanvasPort& port) {
    CanvasPoint at;
    if (port.output) {
        outputPort(band, port.endpoint, at);
    } else {
        inputPort(band, port.endpoint, at);
    }
    return at;
}

// side 0 considers only inputs, 1 only outputs, any other value both. The radius is inclusive and
// `<=` lets a later port win a tie.
bool nearestPort(const CanvasBand& band, double x, double y, double radius, int side, CanvasPort& port) {
    bool found = false;
    double best = radius;
    auto consider = [&](int endpoint, bool output) {
        if (side == 0 && output) return;
        if (side == 1 && !output) return;
        const CanvasPoint p = portPoint(band, {endpoint, output});
        const double d = std::hypot(p.x - x, p.y - y);
        if (d <= best) {
            best = d;
            port = {endpoint, output};
            found = true;
        }
    };
    consider(-1, true);
    consider(-2, false);
    for (int i = 0; i < band.nodeCount(); ++i) {
        consider(i, true);
        consider(i, false);
    }
    return found;
}

void zoomAbout(CanvasTransform& view, int sx, int sy, bool in) {
    // The world point is kept unrounded and the pan rounded: truncating both
    // at every step lets the point drift by a unit per wheel step.
    const double worldX = (sx - view.panX) / view.zoom, worldY = (sy - view.panY) / view.zoom;
    // 0.8928571 is about 1/1.12, so one wheel step in and one out roughly cancel. Example: zoom 1,
    // pan 0, sx 100 gives world 100, then zoom 1.12 and pan round(100 − 112) = −12, so world 100
    // is still at screen 100.
    double zoom = view.zoom * (in ? 1.12 : 0.8928571);
    zoom = std::clamp(zoom, 0.1, 4.0);
    view.zoom = zoom;
    view.panX = static_cast<int>(std::lround(sx - zoom * worldX));
    view.panY = static_cast<int>(std::lround(sy - zoom * worldY));
}

// Out-of-range, self and duplicate edges are ignored, and successors are sorted so the result
// depends only on the edge set.
TidyResult tidyLayout(int nodeCount, const std::vector<RackEdge>& cables) {
    const int n = std::clamp(nodeCount, 0, kMaxBandNodes);
    std::vector<std::vector<int>> successors(static_cast<size_t>(n));
    std::vector<int> inDegree(static_cast<size_t>(n), 0);
    for (const RackEdge& e : cables) {
        if (e.from < 0 || e.to < 0 || e.from >= n || e.to >= n || e.from == e.to) continue;
        auto& list = successors[static_cast<size_t>(e.from)];
        if (std::find(list.begin(), list.end(), e.to) != list.end()) continue;
        list.push_back(e.to);
        ++inDegree[static_cast<size_t>(e.to)];
    }
    for (auto& list : successors) std::sort(list.begin(), list.end());
    std::vector<int> column(static_cast<size_t>(n), 0);
    std::deque<int> queue;
    for (int i = 0; i < n; ++i)
        if (inDegree[static_cast<size_t>(i)] == 0) queue.push_back(i);
    int taken = 0;
    while (!queue.empty()) {
        const int node = queue.front();
        queue.pop_front();
        ++taken;
        for (int next : successors[static_cast<size_t>(node)]) {
            column[static_cast<size_t>(next)] = std::max(column[static_cast<size_t>(next)], column[static_cast<size_t>(node)] + 1);
            if (--inDegree[static_cast<size_t>(next)] == 0) queue.push_back(next);
        }
    }
    // A cycle leaves nodes untaken; the layout then falls back to one node per column in index
    // order.
    if (taken < n)
        for (int i = 0; i < n; ++i) column[static_cast<size_t>(i)] = i;

    TidyResult r;
    int columns = 0;
    for (int c : column) columns = std::max(columns, c + 1);
    std::vector<int> perColumn(static_cast<size_t>(columns), 0);
    for (int c : column) ++perColumn[static_cast<size_t>(c)];
    int h = 0;
    for (int count : perColumn) h = std::max(h, count);
    r.columns = columns;
    r.tallest = h;
    std::vector<int> placed(static_cast<size_t>(columns), 0);
    r.nodes.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const int c = column[static_cast<size_t>(i)];
        const int count = perColumn[static_cast<size_t>(c)];
        const int k = placed[static_cast<size_t>(c)]++;
        // Columns are 280 apart and each column is centred vertically on the tallest one: with h 3
        // a single node gets y 228, while a column of three starts at 96.
        r.nodes[static_cast<size_t>(i)] = {190 + 280 * c, (h * 132 - count * 132) / 2 + 228 - 132 + 132 * k};
    }
    // An empty band: 88 stands for h*132 - 44 and the output goes to x 460.
    const int height = n == 0 ? 88 : h * 132 - 44;
    const int portY = height / 2 + 79;
    r.in = {32, portY};
    r.out = {n == 0 ? 460 : columns * 280 + 180, portY};
    const double width = columns * 280 + 260;
    // The zoom fits the content into 1128 by 590, never enlarges and never goes below 0.4; the pan
    // centres the content on screen point (590, 365).
    r.zoom = std::clamp(std::min(1128.0 / width, 590.0 / height), 0.4, 1.0);
    r.panX = static_cast<int>(590 - r.zoom * ((columns * 280 + 324) / 2.0));
    r.panY = static_cast<int>(365 - r.zoom * ((h * 132 + 148) / 2.0));
    return r;
}

double smoothWeight(double elapsedMs, double durationMs) {
    const double s = std::clamp(elapsedMs / durationMs, 0.0, 1.0);
    // Smoothstep easing: 0.25 of the time gives 0.15625, half the time gives 0.5.
    return s * s * (3 - 2 * s);
}

// Searches square rings of a 44-pixel grid around `wanted`, out to 12 steps and row by row from
// the top. A spot is free when it is at least 236 across or 100 down from every obstacle; `wanted`
// itself comes back when no spot is free.
CanvasPoint freeSpot(CanvasPoint wanted, const std::vector<CanvasPoint>& obstacles) {
    auto isFree = [&](CanvasPoint p) {
        for (const CanvasPoint& o : obstacles)
            if (std::abs(p.x - o.x) < 236 && std::abs(p.y - o.y) < 100) return false;
        return true;
    };
    for (int r = 0; r <= 12; ++r)
        for (int i = -r; i <= r; ++i)
            for (int j = -r; j <= r; ++j) {
                if (std::max(std::abs(i), std::abs(j)) != r) continue;
                const CanvasPoint candidate{wanted.x + 44 * j, wanted.y + 44 * i};
                if (isFree(candidate)) return candidate;
            }
    return wanted;
}

}  // namespace zel
