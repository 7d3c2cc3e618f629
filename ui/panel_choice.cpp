// The choice picker: the assistant's question with its option boxes, left of
// the prompt bar. It fades in when the bridge announces a waiting choice and
// fades out once the user clicked or the choice went away (answered,
// cancelled, timed out).
#include <windows.h>

#include <algorithm>

#include "assistant/editor_bridge.h"
#include "base/log.h"
#include "ui/analyzer_view.h"
#include "ui/draw.h"
#include "ui/palette.h"

namespace zel {
namespace {

using namespace palette;

constexpr double kFadeMs = 200.0;
constexpr std::uint64_t kMaxStepMs = 80;

COLORREF blend(COLORREF colour, double d) {
    auto mix = [&](int from, int to) { return static_cast<int>(from + (to - from) * d); };
    return RGB(mix(GetRValue(kBackground), GetRValue(colour)), mix(GetGValue(kBackground), GetGValue(colour)),
               mix(GetBValue(kBackground), GetBValue(colour)));
}

int optionCount(const std::shared_ptr<AiChoice>& choice) { return static_cast<int>(choice->options.size()); }

// The option box under (x, y) when fully shown, or -1.
int optionAt(int n, int x, int y) {
    if (x < 22 || x >= 258) return -1;
    for (int k = 0; k < n; ++k) {
        const int top = 718 - 30 * (n - k);
        if (y >= top && y < top + 26) return k;
    }
    return -1;
}

bool insidePanel(int n, int x, int y) { return x >= 12 && x < 268 && y >= 688 - 30 * n && y < 730; }

}  // namespace

void AnalyzerView::showChoice() {
    std::shared_ptr<AiChoice> waiting = currentChoice(window_);
    if (waiting == nullptr) return;
    choice_ = waiting;
    choiceClosing_ = false;
    choiceHover_ = -1;
    choiceTick_ = GetTickCount64();
    logLinef("ui: choice shown options=%d", optionCount(choice_));
    startAnimationTimer(15);
    markDirty(0, 500, 280, 760);
    flushDirty();
}

void AnalyzerView::hideChoice() {
    if (choice_ == nullptr || choiceClosing_) return;
    choiceClosing_ = true;
    choiceHover_ = -1;
    choiceTick_ = GetTickCount64();
    startAnimationTimer(15);
}

bool AnalyzerView::choiceTick() {
    if (choice_ == nullptr) return false;
    if (!choiceClosing_ && currentChoice(window_) != choice_) hideChoice();
    const std::uint64_t now = GetTickCount64();
    const double step = static_cast<double>(std::min(now - choiceTick_, kMaxStepMs)) / kFadeMs;
    choiceTick_ = now;
    markDirty(0, 500, 280, 760);
    if (choiceClosing_) {
        choiceFade_ = std::max(0.0, choiceFade_ - step);
        if (choiceFade_ <= 0.0) {
            choice_.reset();
            choiceClosing_ = false;
            logLine("ui: choice hidden");
            return false;
        }
        return true;
    }
    choiceFade_ = std::min(1.0, choiceFade_ + step);
    return choiceFade_ < 1.0;
}

void AnalyzerView::paintChoicePicker(HDC dc) {
    if (choice_ == nullptr || choiceFade_ <= 0.0) return;
    const int n = optionCount(choice_);
    const double d = 1.0 - (1.0 - choiceFade_) * (1.0 - choiceFade_) * (1.0 - choiceFade_);
    const int s = static_cast<int>((1.0 - d) * 26);
    roundRect(dc, 12 - s, 688 - 30 * n, 268 - s, 730, 14, blend(kPanel, d), blend(kBorder, d));
    HFONT small = uiFont(10, false);
    drawText(dc, small, 22 - s, 697 - 30 * n, fitText(dc, small, choice_->question, 236), blend(kNormal, d));
    fillRect(dc, 22 - s, 715 - 30 * n, 258 - s, 716 - 30 * n, blend(RGB(66, 65, 61), d));
    HFONT font = uiFont(11, false);
    for (int k = 0; k < n; ++k) {
        const int top = 718 - 30 * (n - k);
        const bool hovered = k == choiceHover_;
        roundRect(dc, 22 - s, top, 258 - s, top + 26, 8, blend(hovered ? RGB(52, 56, 66) : RGB(38, 37, 35), d),
                  blend(hovered ? kAccent : RGB(66, 65, 61), d));
        const std::string& text = choice_->options[static_cast<size_t>(k)];
        drawText(dc, font, 34 - s, top + 6, fitText(dc, font, text, 216), blend(kBright, d));
    }
}

bool AnalyzerView::choiceCovers(int x, int y) const {
    return choice_ != nullptr && choiceFade_ > 0.0 && insidePanel(optionCount(choice_), x, y);
}

bool AnalyzerView::choiceClick(int x, int y) {
    if (choice_ == nullptr || choiceClosing_) return false;
    const int n = optionCount(choice_);
    if (!insidePanel(n, x, y)) return false;
    const int k = choiceFade_ > 0.2 ? optionAt(n, x, y) : -1;
    if (k >= 0) {
        logLinef("ui: choice click index=%d", k);
        answerChoice(k);
        hideChoice();
    }
    return true;  // the picker takes presses on its panel
}

void AnalyzerView::choiceMouseMove(int x, int y) {
    if (choice_ == nullptr || choiceClosing_) return;
    const int hover = optionAt(optionCount(choice_), x, y);
    if (hover == choiceHover_) return;
    choiceHover_ = hover;
    markDirty(0, 500, 280, 760);
    flushDirty();
}

}  // namespace zel
