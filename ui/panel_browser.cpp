// The canvas toolbar and the module browser that inserts a built-in node or
// an installed plug-in at the end of the own graph.
#include <windows.h>

#include "ui/analyzer_view.h"

namespace zel {

bool AnalyzerView::toolbarClick(int x, int y) {
    if (x >= 982 && x < 1032 && y >= 64 && y < 88) {
        tidyCanvas();
        return true;
    }
    return false;
}

void AnalyzerView::openBrowser() {}

void AnalyzerView::paintBrowser(HDC) {}

bool AnalyzerView::browserClick(int, int) { return false; }

bool AnalyzerView::browserWheel(int) { return false; }

bool AnalyzerView::browserOpen() const { return browserOpen_; }

void AnalyzerView::closeBrowser() {
    browserOpen_ = false;
    invalidateAll();
}

}  // namespace zel
