// The header: maker's mark, build label, the settings gear and the mode
// buttons.
#include <windows.h>

#include "ui/analyzer_view.h"
#include "ui/draw.h"
#include "ui/palette.h"

namespace zel {

using namespace palette;

void AnalyzerView::paintHeader(HDC dc) {
    fillRect(dc, 0, 0, kViewWidth, 44, RGB(25, 25, 28));
    fillRect(dc, 0, 44, kViewWidth, 45, kBorder);
}

bool AnalyzerView::headerLinkClick(int, int) { return false; }

bool AnalyzerView::gearClick(int, int) { return false; }

bool AnalyzerView::modeButtonClick(int, int) { return false; }

}  // namespace zel
