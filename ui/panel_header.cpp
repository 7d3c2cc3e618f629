// The header: maker's mark and web address, build label, the settings gear
// and the mode buttons. Painting it also asks for deferred work: restoring
// the graph from the rack or loading plug-ins that wait.
#include <windows.h>
#include <shellapi.h>

#include <cmath>

#include "base/log.h"
#include "mixer/instance_context.h"
#include "mixer/mixer.h"
#include "ui/analyzer_view.h"
#include "ui/draw.h"
#include "ui/palette.h"
#include "ui/ui_strings.h"

namespace zel {
namespace {

using namespace palette;

constexpr char kWebAddress[] = "corvane.audio";
constexpr wchar_t kWebUrl[] = L"https://corvane.audio";
constexpr COLORREF kCream = RGB(234, 220, 192);
constexpr COLORREF kGold = RGB(176, 138, 74);
constexpr COLORREF kLinkIdle = RGB(140, 123, 100);

// Gear button and mode buttons (left, top, right, bottom).
constexpr int kGearX = 1158, kGearY = 22;
constexpr RECT kGearRect{1146, 10, 1170, 34};
constexpr RECT kMixerButton{512, 10, 586, 36};
constexpr RECT kGraphButton{594, 10, 668, 36};

bool insideRect(const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// The maker's mark: a gold ring around three cream level bars.
void paintLogo(HDC dc) {
    aaRing(dc, 31.0f, 22.0f, 15.0f, 2.0f, argb(kGold));
    const float heights[] = {7.0f, 13.0f, 9.0f};
    for (int k = 0; k < 3; ++k) {
        const float x = 25.0f + 6.0f * static_cast<float>(k);
        aaLine(dc, x, 22.0f - heights[k] / 2, x, 22.0f + heights[k] / 2, 2.6f, argb(kCream));
    }
}

// Six teeth around a ring, in the accent colour.
void paintGear(HDC dc) {
    const float pi = 3.14159265f;
    for (int k = 0; k < 6; ++k) {
        const float a = pi / 3.0f * static_cast<float>(k) + pi / 6.0f;
        aaLine(dc, kGearX + 6.5f * std::cos(a), kGearY + 6.5f * std::sin(a), kGearX + 10.0f * std::cos(a),
               kGearY + 10.0f * std::sin(a), 3.2f, argb(kAccent));
    }
    aaRing(dc, static_cast<float>(kGearX), static_cast<float>(kGearY), 6.0f, 2.4f, argb(kAccent));
}

void modeButton(HDC dc, const RECT& r, const char* key, bool active) {
    roundRect(dc, r.left, r.top, r.right, r.bottom, 6, active ? kHighlightFill : kPanel, active ? kAccent : kBorder);
    HFONT font = uiFont(10, true);
    const std::string text = uiText(key);
    drawText(dc, font, r.left + (r.right - r.left - measureText(dc, font, text)) / 2, r.top + 6, text,
             active ? kBright : kNormal);
}

}  // namespace

void AnalyzerView::paintHeader(HDC dc) {
    fillRect(dc, 0, 0, kViewWidth, 44, RGB(25, 25, 28));
    fillRect(dc, 0, 44, kViewWidth, 45, kBorder);
    paintLogo(dc);

    // "CORVANE" with 2 pixels between letters, then "AUDIO".
    HFONT brand = serifFont(12, true);
    const int oldExtra = SetTextCharacterExtra(dc, 2);
    drawText(dc, brand, 58, 2, "CORVANE", kCream);
    const int brandWidth = measureText(dc, brand, "CORVANE");
    SetTextCharacterExtra(dc, oldExtra);
    drawText(dc, serifFont(8, false), 58 + brandWidth + 4, 6, "AUDIO", kGold);

    HFONT link = serifFont(8, false);
    linkRect_ = {58, 24, 58 + measureText(dc, link, kWebAddress), 36};
    drawText(dc, link, 58, 24, kWebAddress, linkHover_ ? kCream : kLinkIdle);

    HFONT small = uiFont(9, false);
    const std::string build = "build b1026-2119";
    drawText(dc, small, 1136 - measureText(dc, small, build), 23, build, RGB(96, 98, 106));
    paintGear(dc);
    modeButton(dc, kMixerButton, "mixer", view_ == 1);
    modeButton(dc, kGraphButton, "graph", view_ == 0);
    requestDeferredWork();
}

void AnalyzerView::requestDeferredWork() {
    if (window_ == nullptr) return;
    bool rackHasSlots = false;
    {
        std::lock_guard<std::recursive_mutex> document(owner_->documentLock);
        rackHasSlots = !owner_->rack.slots.empty();
    }
    const bool graphEmpty = owner_->graph.nodeCount() == 0;
    // Only looked at when no restore is wanted (both are atomics: painting
    // never waits for a lock the audio thread holds).
    const bool loadsPending = !(graphEmpty && rackHasSlots) &&
                              (owner_->graph.reconfigurePending() || (owner_->mixer != nullptr && owner_->mixer->reloadPending()));
    const DeferredWork wanted = wantedWork(graphEmpty, rackHasSlots, loadsPending);
    if (!deferredGate_.shouldPost(wanted)) return;
    PostMessageW(window_, wanted == DeferredWork::Restore ? kRestoreMessage : kReloadMessage, 0, 0);
    ++deferredPosts_;
}

void AnalyzerView::headerMouseMove(int x, int y) {
    const bool hover = x >= linkRect_[0] && x < linkRect_[2] && y >= linkRect_[1] && y < linkRect_[3];
    if (hover == linkHover_) return;
    linkHover_ = hover;
    invalidateRect(linkRect_[0], linkRect_[1], linkRect_[2], linkRect_[3]);
}

bool AnalyzerView::headerLinkClick(int x, int y) {
    if (!(x >= linkRect_[0] && x < linkRect_[2] && y >= linkRect_[1] && y < linkRect_[3])) return false;
    logLine("ui: open web address");
    ShellExecuteW(nullptr, L"open", kWebUrl, nullptr, nullptr, SW_SHOWNORMAL);
    return true;
}

bool AnalyzerView::gearClick(int x, int y) {
    if (!insideRect(kGearRect, x, y)) return false;
    openSettings();
    return true;
}

bool AnalyzerView::modeButtonClick(int x, int y) {
    int mode = -1;
    if (insideRect(kMixerButton, x, y)) mode = 1;
    if (insideRect(kGraphButton, x, y)) mode = 0;
    if (mode < 0) return false;
    if (mode != view_) {
        mixDrag_ = {};
        setViewMode(mode);
    }
    return true;
}

}  // namespace zel
