// The instruments readout of the latest analysis report (F12), and what the
// header, mixer and instruments panels report to the diagnostic exports.
#include <windows.h>

#include <cmath>

#include "analysis/analysis_worker.h"
#include "base/json.h"
#include "ui/analyzer_view.h"
#include "ui/draw.h"
#include "ui/instrument_lines.h"
#include "ui/palette.h"
#include "ui/ui_strings.h"

namespace zel {

using namespace palette;

void AnalyzerView::paintInstruments(HDC dc) {
    roundRect(dc, 20, 60, 1156, 746, 10, RGB(19, 20, 25), RGB(70, 72, 86));
    drawText(dc, uiFont(10, true), 34, 68, uiText("instruments_bg"), kAccent);
    const FeatureReport report = readLatestReport();
    instrumentsShown_.clear();
    if (!report.hasData) {
        drawText(dc, uiFont(11, false), 34, 92, uiText("no_audio"), kDim);
        instrumentsShown_.push_back(uiText("no_audio"));
        return;
    }
    const InstrumentLines lines = instrumentLines(report);
    HFONT mono = uiFont(10, false, true);
    for (size_t k = 0; k < lines.figures.size(); ++k) {
        drawText(dc, mono, 34, 92 + 17 * static_cast<int>(k), lines.figures[k], kBright);
        instrumentsShown_.push_back(lines.figures[k]);
    }
    drawText(dc, uiFont(9, true), 34, 216, uiText("bands_label"), kDim);
    drawText(dc, mono, 34, 232, lines.bands, kBright);
    drawText(dc, uiFont(9, false), 34, 252, lines.capture, kDim);
    instrumentsShown_.push_back(lines.bands);
    instrumentsShown_.push_back(lines.capture);
}

void AnalyzerView::toggleInstruments() {
    instrumentsVisible_ = !instrumentsVisible_;
    updatePromptVisibility();
    instrumentsGeneration_ = latestReportStore().generation();
    invalidateAll();
}

void AnalyzerView::instrumentsTick() {
    if (!instrumentsVisible_) return;
    const std::uint64_t generation = latestReportStore().generation();
    if (generation == instrumentsGeneration_) return;
    instrumentsGeneration_ = generation;
    invalidateRect(20, 60, 1156, 746);
}

std::string AnalyzerView::panelsDebugJson() {
    JsonValue shown = JsonValue::array();
    for (const std::string& line : instrumentsShown_) pushItem(shown, JsonValue(line));
    JsonValue o = JsonValue::object();
    setMember(o, "strip", selectedStrip_);
    setMember(o, "instrumentsVisible", instrumentsVisible_);
    setMember(o, "instruments", shown);
    setMember(o, "deferredPosts", static_cast<double>(deferredPosts_));
    JsonValue meters = JsonValue::array();
    for (size_t k = 0; k < mixInLevel_.size(); ++k) {
        JsonValue pair = JsonValue::array();
        pushItem(pair, JsonValue(std::round(mixInLevel_[k] * 10.0) / 10.0));
        pushItem(pair, JsonValue(std::round(mixOutLevel_[k] * 10.0) / 10.0));
        pushItem(meters, pair);
    }
    setMember(o, "meters", meters);  // dB shown per strip, input and output
    std::string text = writeJson(o);
    return text.substr(1, text.size() - 2);  // the members, to join into the view's object
}

}  // namespace zel
