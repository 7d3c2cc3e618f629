// The instruments readout of the latest analysis report (F12).
#include <windows.h>

#include "ui/analyzer_view.h"

namespace zel {

void AnalyzerView::paintInstruments(HDC) {}

void AnalyzerView::toggleInstruments() {
    instrumentsVisible_ = !instrumentsVisible_;
    invalidateAll();
}

}  // namespace zel
