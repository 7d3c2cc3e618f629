#include "ui/edit_cue.h"

#include <windows.h>
#include <commctrl.h>

#include <map>

#include "ui/draw.h"

namespace zel {
namespace {

struct Cue {
    std::wstring text;
    bool native = false;  // the control draws it itself
    bool empty = true;    // the field's emptiness when last looked at
};

std::map<HWND, Cue>& cues() {
    static std::map<HWND, Cue> map;
    return map;
}

void drawCue(HWND field, HDC dc, const Cue& cue) {
    if (cue.text.empty() || GetWindowTextLengthW(field) != 0) return;
    RECT r{};
    SendMessageW(field, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&r));
    const int saved = SaveDC(dc);
    if (HFONT font = reinterpret_cast<HFONT>(SendMessageW(field, WM_GETFONT, 0, 0)))
        SelectObject(dc, fontWithGlyphs(dc, font, cue.text));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(108, 106, 99));
    DrawTextW(dc, cue.text.c_str(), static_cast<int>(cue.text.size()), &r,
              DT_SINGLELINE | DT_LEFT | DT_TOP | DT_NOPREFIX | DT_END_ELLIPSIS);
    RestoreDC(dc, saved);
}

}  // namespace

void setEditCue(HWND field, const std::string& text) {
    if (field == nullptr) return;
    Cue& cue = cues()[field];
    cue.text = widen(text);
    cue.native = SendMessageW(field, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(cue.text.c_str())) != FALSE;
    cue.empty = GetWindowTextLengthW(field) == 0;
    if (!cue.native) InvalidateRect(field, nullptr, TRUE);
}

std::intptr_t editCueMessage(HWND field, unsigned message, std::uintptr_t wParam, std::intptr_t lParam,
                             std::intptr_t (*callDefault)(HWND, unsigned, std::uintptr_t, std::intptr_t)) {
    const std::intptr_t result = callDefault(field, message, wParam, lParam);
    auto it = cues().find(field);
    if (it == cues().end()) return result;
    if (message == WM_NCDESTROY) {
        cues().erase(it);
        return result;
    }
    Cue& cue = it->second;
    if (cue.native) return result;
    // Only paints and the messages that can change the text; the queries
    // below are messages to this same procedure and must not look again.
    switch (message) {
        case WM_PAINT: case WM_PRINT: case WM_PRINTCLIENT: case WM_SETTEXT: case WM_CHAR: case WM_KEYDOWN:
        case WM_CUT: case WM_PASTE: case WM_CLEAR: case WM_UNDO: case EM_REPLACESEL: case EM_UNDO:
            break;
        default:
            return result;
    }
    if (message == WM_PAINT) {
        HDC dc = GetDC(field);
        drawCue(field, dc, cue);
        ReleaseDC(field, dc);
    } else if ((message == WM_PRINT || message == WM_PRINTCLIENT) && wParam != 0) {
        drawCue(field, reinterpret_cast<HDC>(wParam), cue);
    }
    const bool empty = GetWindowTextLengthW(field) == 0;
    if (empty != cue.empty) {
        cue.empty = empty;
        InvalidateRect(field, nullptr, TRUE);  // the cue appears or its leftovers go
    }
    return result;
}

}  // namespace zel
