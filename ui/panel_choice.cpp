// The choice picker: the assistant's question with its option boxes, left of
// the prompt bar.
#include <windows.h>

#include "ui/analyzer_view.h"

namespace zel {

void AnalyzerView::paintChoicePicker(HDC) {}

bool AnalyzerView::choiceClick(int, int) { return false; }

void AnalyzerView::choiceMouseMove(int, int) {}

void AnalyzerView::showChoice() {}

}  // namespace zel
