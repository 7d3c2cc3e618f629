// The mixer view: eight channel strips with meters, gain fader, pan and the
// enter button.
#include <windows.h>

#include "ui/analyzer_view.h"

namespace zel {

void AnalyzerView::paintMixer(HDC) {}

bool AnalyzerView::mixerMouseDown(int, int) { return false; }

void AnalyzerView::mixerMouseMove(int, int) {}

void AnalyzerView::mixerMouseUp(int, int) {}

}  // namespace zel
