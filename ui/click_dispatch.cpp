// The left-button dispatcher: overlays first, then the header, the toolbar and
// the assistant's controls, and last the canvas or the mixer strips.
#include "ui/analyzer_view.h"

namespace zel {

bool AnalyzerView::clickAt(int x, int y) {
    if (settingsOpen_) return settingsClick(x, y) || true;  // the open settings take every press
    if (headerLinkClick(x, y) || gearClick(x, y)) return true;
    if (browserOpen_) return browserClick(x, y) || true;  // so does the open module browser
    if (modeButtonClick(x, y)) return true;
    if (answerPanelClick(x, y)) return true;
    if (view_ == 0 && toolbarClick(x, y)) return true;
    if (sendClick(x, y) || clearMemoryClick(x, y) || choiceClick(x, y)) return true;
    return false;
}

}  // namespace zel
