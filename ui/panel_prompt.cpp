// The assistant's prompt bar, task indicator and answer panel (which also
// shows the toast).
#include <windows.h>

#include "ui/analyzer_view.h"
#include "ui/draw.h"
#include "ui/palette.h"

namespace zel {

using namespace palette;

void AnalyzerView::paintPromptBar(HDC dc) { roundRect(dc, 280, 678, 900, 730, 16, kPanelLarge, kBorder); }

void AnalyzerView::paintTaskIndicator(HDC dc) { roundRect(dc, 912, 678, 1168, 730, 16, kPanelLarge, kBorder); }

void AnalyzerView::paintAnswerPanel(HDC dc) {
    if (toastLines_.empty()) return;
    roundRect(dc, 280, 560, 900, 668, 14, kPanelLarge, kBorder);
    for (size_t k = 0; k < toastLines_.size() && k < 5; ++k)
        drawText(dc, uiFont(10, false), 296, 576 + 16 * static_cast<int>(k), toastLines_[k], kBright);
}

void AnalyzerView::paintSubmitFlight(HDC) {}

bool AnalyzerView::answerPanelClick(int, int) { return false; }

bool AnalyzerView::sendClick(int, int) { return false; }

bool AnalyzerView::clearMemoryClick(int, int) { return false; }

void AnalyzerView::submitPrompt() {}

void AnalyzerView::pollTask() {}

bool AnalyzerView::panelTick() { return false; }

}  // namespace zel
