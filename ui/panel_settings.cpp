// The settings panel: provider, base URL, model, API key, reasoning effort,
// language and memory scope.
#include <windows.h>

#include "ui/analyzer_view.h"

namespace zel {

void AnalyzerView::openSettings() {}

void AnalyzerView::saveSettings() {}

void AnalyzerView::closeSettings() {}

void AnalyzerView::paintSettings(HDC) {}

bool AnalyzerView::settingsClick(int, int) { return false; }

bool AnalyzerView::settingsOpen() const { return settingsOpen_; }

}  // namespace zel
