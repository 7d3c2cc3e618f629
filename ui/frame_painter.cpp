// The editor's frame: background, the canvas with its toolbar, the places of
// the header, prompt bar and task indicator, the status line, the toast and
// the assistant's overlay.
#include <windows.h>

#include <chrono>

#include "base/env.h"
#include "base/log.h"
#include "ui/analyzer_view.h"
#include "ui/draw.h"
#include "ui/palette.h"
#include "ui/ui_strings.h"

namespace zel {
namespace {

using namespace palette;

void button(HDC dc, int l, int t, int r, int b, const char* key) {
    roundRect(dc, l, t, r, b, 5, kPanel, kBorder);
    HFONT font = uiFont(10, true);
    const std::string text = uiText(key);
    drawText(dc, font, l + (r - l - measureText(dc, font, text)) / 2, t + 6, text, kBright);
}

}  // namespace

void AnalyzerView::paintFrame(HDC dc) {
    static const bool profile = envVar("ZEL_PROFILE").has_value();
    const auto start = std::chrono::steady_clock::now();
    fillRect(dc, 0, 0, kViewWidth, kViewHeight, kBackground);
    paintHeader(dc);
    paintPromptBar(dc);
    if (!status_.empty()) drawText(dc, uiFont(9, false), 16, 750, status_, kDim);
    if (view_ == 0) {
        HRGN clip = CreateRectRgn(0, 54, kViewWidth, 678);
        // Intersect with whatever clip the caller set for a partial paint.
        HRGN previous = CreateRectRgn(0, 0, 0, 0);
        const bool hadClip = GetClipRgn(dc, previous) == 1;
        if (hadClip) CombineRgn(clip, clip, previous, RGN_AND);
        SelectClipRgn(dc, clip);
        paintCanvas(dc);
        SelectClipRgn(dc, hadClip ? previous : nullptr);
        DeleteObject(clip);
        DeleteObject(previous);
        button(dc, 982, 64, 1032, 88, "tidy");
        button(dc, 1040, 64, 1156, 88, "insert_plugin");
    } else {
        paintMixer(dc);
    }
    paintTaskIndicator(dc);
    paintAnswerPanel(dc);
    paintSubmitFlight(dc);
    paintChoicePicker(dc);
    if (instrumentsVisible_) paintInstruments(dc);
    if (action_ != nullptr) paintAiOverlay(dc);
    if (browserOpen_) paintBrowser(dc);
    if (settingsOpen_) paintSettings(dc);
    if (profile) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        logLinef("paint: frame %lld us", static_cast<long long>(us.count()));
    }
}

}  // namespace zel
