// The editor's frame: background, the canvas with its toolbar, the places of
// the header, prompt bar and task indicator, the status line, the toast and
// the assistant's overlay.
#include <windows.h>

#include "base/env.h"
#include "base/log.h"
#include "ui/analyzer_view.h"
#include "ui/draw.h"
#include "ui/palette.h"
#include "ui/ui_strings.h"

namespace zel {
namespace {

using namespace palette;

// Milliseconds of each painting phase, by the performance counter; idle
// (all zero) unless profiling.
class PhaseClock {
public:
    explicit PhaseClock(bool on) : on_(on) {
        if (!on_) return;
        QueryPerformanceFrequency(&frequency_);
        QueryPerformanceCounter(&start_);
        last_ = start_;
    }
    double lap() {
        if (!on_) return 0.0;
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        const double ms = toMs(now.QuadPart - last_.QuadPart);
        last_ = now;
        return ms;
    }
    double total() const { return on_ ? toMs(last_.QuadPart - start_.QuadPart) : 0.0; }

private:
    double toMs(long long ticks) const { return 1000.0 * static_cast<double>(ticks) / static_cast<double>(frequency_.QuadPart); }
    bool on_;
    LARGE_INTEGER frequency_{}, start_{}, last_{};
};

void button(HDC dc, int l, int t, int r, int b, const char* key) {
    roundRect(dc, l, t, r, b, 5, kPanel, kBorder);
    HFONT font = uiFont(10, true);
    const std::string text = uiText(key);
    drawText(dc, font, l + (r - l - measureText(dc, font, text)) / 2, t + 6, text, kBright);
}

}  // namespace

void AnalyzerView::paintCanvasCached(HDC dc) {
    RECT box{};
    if (GetClipBox(dc, &box) == NULLREGION) return;  // nothing of the canvas to repaint
    if (dc != memDc_ || canvasDc_ == nullptr) {
        paintCanvas(dc);
        return;
    }
    if (canvasChanging_) {
        // It changed at the last paint (a drag, an animation) and likely does
        // again: painted straight onto the back buffer, fingerprinted as it
        // goes; the picture is left as it was.
        const PaintRecord record(true);
        paintCanvas(dc);
        canvasChanging_ = record.fingerprint() != canvasLastKey_;
        canvasLastKey_ = record.fingerprint();
        return;
    }
    // Working out what the whole canvas would draw costs little beside
    // drawing it (GDI+ shapes and text): draw only when that differs from
    // the picture.
    HRGN whole = CreateRectRgn(0, kCanvasTop, kViewWidth, kCanvasBottom);
    SelectClipRgn(canvasDc_, whole);
    DeleteObject(whole);
    std::uint64_t key = 0;
    {
        const PaintRecord record;
        paintCanvas(canvasDc_);
        key = record.fingerprint();
    }
    canvasChanging_ = key != canvasLastKey_;
    canvasLastKey_ = key;
    if (key != canvasKey_) {
        fillRect(canvasDc_, 0, kCanvasTop, kViewWidth, kCanvasBottom, kBackground);
        paintCanvas(canvasDc_);
        canvasKey_ = key;
    }
    BitBlt(dc, box.left, box.top, box.right - box.left, box.bottom - box.top, canvasDc_, box.left, box.top, SRCCOPY);
}

void AnalyzerView::paintFrame(HDC dc) {
    static const bool profile = envVar("ZEL_PROFILE").has_value();
    PhaseClock clock(profile);
    fillRect(dc, 0, 0, kViewWidth, kViewHeight, kBackground);
    const double bg = clock.lap();
    paintHeader(dc);
    const double header = clock.lap();
    paintPromptBar(dc);
    const double chrome = clock.lap();
    if (!status_.empty()) drawText(dc, uiFont(9, false), 16, 750, status_, kDim);
    const double status = clock.lap();
    double graph = 0.0, toolbar = 0.0;
    paintedNodes_ = 0;
    if (view_ == 0) {
        HRGN clip = CreateRectRgn(0, kCanvasTop, kViewWidth, kCanvasBottom);
        // Intersect with whatever clip the caller set for a partial paint.
        HRGN previous = CreateRectRgn(0, 0, 0, 0);
        const bool hadClip = GetClipRgn(dc, previous) == 1;
        if (hadClip) CombineRgn(clip, clip, previous, RGN_AND);
        SelectClipRgn(dc, clip);
        paintCanvasCached(dc);
        SelectClipRgn(dc, hadClip ? previous : nullptr);
        DeleteObject(clip);
        DeleteObject(previous);
        graph = clock.lap();
        button(dc, 982, 64, 1032, 88, "tidy");
        button(dc, 1040, 64, 1156, 88, "insert_plugin");
        toolbar = clock.lap();
    } else {
        paintMixer(dc);
        graph = clock.lap();
    }
    paintTaskIndicator(dc);
    const double task = clock.lap();
    paintAnswerPanel(dc);
    const double answer = clock.lap();
    paintSubmitFlight(dc);
    paintChoicePicker(dc);
    if (instrumentsVisible_) paintInstruments(dc);
    if (action_ != nullptr) paintAiOverlay(dc);
    if (browserOpen_) paintBrowser(dc);
    if (settingsOpen_) paintSettings(dc);
    clock.lap();  // the overlays above count in the total only
    if (profile)
        logLinef("paint: total=%.2fms bg=%.2f header=%.2f chrome=%.2f graph=%.2f nodes=%d | chrome=%.2f status=%.2f "
                 "task=%.2f answer=%.2f",
                 clock.total(), bg, header, chrome, graph, paintedNodes_, toolbar, status, task, answer);
}

}  // namespace zel
