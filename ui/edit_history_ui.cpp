// Undo and redo in the editor: the keys, the context menu's rows, the
// answer panel's "Undo these changes", the step a press opens, and the
// names steps are shown with. UI thread only.
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "base/log.h"
#include "mixer/edit_history.h"
#include "mixer/instance_context.h"
#include "ui/analyzer_view.h"
#include "ui/draw.h"
#include "ui/palette.h"
#include "ui/ui_strings.h"

namespace zel {
using namespace palette;
namespace {

constexpr int kMenuWidth = 210;
constexpr int kMenuRowHeight = 24;
// The answer panel's "Undo these changes" button.
constexpr int kUndoChangesLeft = 680, kUndoChangesTop = 640, kUndoChangesRight = 886, kUndoChangesBottom = 662;

std::string formatted(const char* format, const std::string& text) {
    const std::string pattern(format);
    const std::size_t at = pattern.find("%s");
    if (at == std::string::npos) return pattern;
    return pattern.substr(0, at) + text + pattern.substr(at + 2);
}

// A step as the editor names it, in the interface's language.
std::string stepText(const StepName& name) {
    std::string text = uiText(name.key.empty() ? "step_edit" : name.key.c_str());
    std::string subject = name.subject;
    if (name.builtinKind == 1) subject = uiText("builtin_gain");
    if (name.builtinKind == 2) subject = uiText("builtin_pan");
    if (!subject.empty()) text += " " + subject;
    return text;
}

}  // namespace

// ---- steps of the editor's own edits ----

StepName AnalyzerView::stepNameOf(const RemoteEdit& edit) {
    static const struct {
        int kind;
        const char* key;
    } kKeys[] = {{kEditInsert, "step_insert"},       {kEditRemove, "step_remove"},   {kEditBypass, "step_bypass"},
                 {kEditAddCable, "step_connect"},    {kEditRemoveCable, "step_disconnect"},
                 {kEditParam, "step_param"},         {kEditMoveSlot, "step_move"},   {kEditMovePort, "step_move"},
                 {kEditSideChain, "step_sidechain"}};
    StepName name;
    for (const auto& k : kKeys)
        if (k.kind == edit.kind) name.key = k.key;
    if (name.key.empty() || edit.kind == kEditAddCable || edit.kind == kEditRemoveCable || edit.kind == kEditMovePort)
        return name;
    std::lock_guard<std::recursive_mutex> document(owner_->documentLock);
    if (!owner_->rack.validSlot(edit.index)) return name;
    const RackSlot& slot = owner_->rack.slots[static_cast<size_t>(edit.index)];
    name.builtinKind = slot.builtin;
    if (slot.builtin == 0) name.subject = slot.name;
    return name;
}

void AnalyzerView::beginPressStep() {
    if (owner_ == nullptr || pressStep_) return;
    pressStep_ = true;
    beginEditStep(*owner_);
}

void AnalyzerView::endPressStep() {
    if (owner_ == nullptr || !pressStep_) return;
    pressStep_ = false;
    endEditStep(*owner_);
}

// ---- undo and redo ----

bool AnalyzerView::undoRedo(bool redo) {
    if (owner_ == nullptr || canvasPressActive() || pressStep_) return false;
    const StepInfo info = redo ? redoInfo(*owner_) : undoInfo(*owner_);
    if (!info.available) return false;
    const bool done = redo ? redoEditStep(*owner_) : undoEditStep(*owner_);
    if (!done) return false;
    logLinef("ui: %s %s", redo ? "redo" : "undo", info.name.key.c_str());
    // The canvas shows the rack's positions again; selections may name nodes that are gone.
    {
        std::lock_guard<std::recursive_mutex> document(owner_->documentLock);
        const Rack& rack = owner_->rack;
        for (size_t i = 0; i < kMaxBandNodes; ++i) {
            const bool stored = i < rack.slots.size() && rack.slots[i].posSet;
            nodePos_[i] = stored ? CanvasPoint{static_cast<int>(rack.slots[i].x), static_cast<int>(rack.slots[i].y)}
                                 : defaultNodePosition(static_cast<int>(i));
        }
        masterIn_ = rack.masterInSet ? CanvasPoint{static_cast<int>(rack.masterInX), static_cast<int>(rack.masterInY)}
                                     : CanvasPoint{32, 100};
        masterOut_ = rack.masterOutSet
                         ? CanvasPoint{static_cast<int>(rack.masterOutX), static_cast<int>(rack.masterOutY)}
                         : CanvasPoint{1016, 100};
    }
    selNode_ = -1;
    selCable_ = -1;
    if (popup_.open) loadParamRows();
    showToast(formatted(uiText(redo ? "redone_fmt" : "undone_fmt"), stepText(info.name)));
    invalidateAll();
    return true;
}

bool AnalyzerView::historyKey(unsigned key) {
    const bool ctrl = ctrlDown_ || GetKeyState(VK_CONTROL) < 0;
    if (!ctrl) return false;
    const bool shift = shiftDown_ || GetKeyState(VK_SHIFT) < 0;
    if (key == 'Z') {
        undoRedo(shift);
        return true;
    }
    if (key == 'Y') {
        undoRedo(true);
        return true;
    }
    return false;
}

// ---- the context menu ----

AnalyzerView::MenuItem AnalyzerView::menuItem(int row) const {
    // A plug-in node also offers its process rows, after the history's.
    static const MenuItem kNodeRows[] = {MenuItem::Params, MenuItem::Bypass,  MenuItem::Remove, MenuItem::Undo,
                                         MenuItem::Redo,   MenuItem::Isolate, MenuItem::Restart};
    static const MenuItem kCanvasRows[] = {MenuItem::Undo, MenuItem::Redo};
    if (row < 0 || row >= menuRows()) return MenuItem::None;
    return menu_.node >= 0 ? kNodeRows[row] : kCanvasRows[row];
}

int AnalyzerView::menuRows() const { return menu_.node < 0 ? 2 : menu_.plugin ? 7 : 5; }

int AnalyzerView::menuWidth() const { return kMenuWidth; }

int AnalyzerView::menuHeight() const { return kMenuRowHeight * menuRows() + 6; }

int AnalyzerView::menuRowAt(int x, int y) const {
    if (!menu_.open || x < menu_.x || x > menu_.x + menuWidth()) return -1;
    const int inside = y - menu_.y - 3;
    if (inside < 0 || inside >= kMenuRowHeight * menuRows()) return -1;
    return inside / kMenuRowHeight;
}

bool AnalyzerView::menuRowAvailable(int row) {
    switch (menuItem(row)) {
        case MenuItem::Params:
            return !popup_.rows.empty();
        case MenuItem::Bypass:
        case MenuItem::Remove:
            return true;
        case MenuItem::Undo:
            return owner_ != nullptr && undoInfo(*owner_).available;
        case MenuItem::Redo:
            return owner_ != nullptr && redoInfo(*owner_).available;
        case MenuItem::Isolate:
        case MenuItem::Restart:
            return menu_.plugin;
        default:
            return false;
    }
}

std::string AnalyzerView::menuRowText(int row) {
    const MenuItem item = menuItem(row);
    if (item == MenuItem::Undo || item == MenuItem::Redo) {
        const bool redo = item == MenuItem::Redo;
        const StepInfo info = owner_ == nullptr ? StepInfo{} : redo ? redoInfo(*owner_) : undoInfo(*owner_);
        if (!info.available) return uiText(redo ? "redo" : "undo");
        return formatted(uiText(redo ? "redo_step_fmt" : "undo_step_fmt"), stepText(info.name));
    }
    if (item == MenuItem::Isolate) return uiText("run_own_process");
    if (item == MenuItem::Restart) return uiText("restart_plugin");
    static const char* const kKeys[] = {"", "params", "bypass", "remove"};
    return uiText(kKeys[static_cast<int>(item)]);
}

void AnalyzerView::openMenu(int track, int node, int x, int y) {
    menu_.open = true;
    menu_.track = track;
    menu_.node = node;
    menu_.x = std::clamp(x, 6, kViewWidth - menuWidth() - 6);
    menu_.y = std::clamp(y, 6, kViewHeight - menuHeight() - 6);
    menu_.hover = -1;
    menu_.plugin = false;
    menu_.isolated = false;
}

void AnalyzerView::paintMenu(HDC dc) {
    if (!menu_.open) return;
    const int x = menu_.x, y = menu_.y;
    roundRect(dc, x, y, x + menuWidth(), y + menuHeight(), 7, RGB(30, 29, 26), RGB(46, 45, 42));
    HFONT font = uiFont(10, false);
    for (int row = 0; row < menuRows(); ++row) {
        const bool available = menuRowAvailable(row);
        const int top = y + kMenuRowHeight * row;
        if (available && menu_.hover == row)
            roundRect(dc, x + 3, top + 3, x + menuWidth() - 3, top + 27, 5, RGB(44, 52, 62), kAccent);
        drawText(dc, font, x + 12, top + 8, fitText(dc, font, menuRowText(row), menuWidth() - 40),
                 available ? kBright : kDim);
        // The process switch shows its state as a check mark at the row's end,
        // drawn: not every font has the character.
        if (menuItem(row) == MenuItem::Isolate && menu_.isolated) {
            HPEN pen = CreatePen(PS_SOLID, 2, kAccent);
            HGDIOBJ old = SelectObject(dc, pen);
            const int right = x + menuWidth() - 14, middle = top + 15;
            MoveToEx(dc, right - 11, middle, nullptr);
            LineTo(dc, right - 7, middle + 4);
            LineTo(dc, right, middle - 5);
            SelectObject(dc, old);
            DeleteObject(pen);
        }
    }
}

// ---- the answer panel's undo ----

bool AnalyzerView::taskUndoShown() {
    if (taskUndoId_ == 0 || owner_ == nullptr || !toastLines_.empty() || answerLines_.empty()) return false;
    const StepInfo info = undoInfo(*owner_);
    return info.available && info.id == taskUndoId_;
}

void AnalyzerView::noteTaskStep() {
    taskUndoId_ = 0;
    if (owner_ == nullptr) return;
    const StepInfo info = undoInfo(*owner_);
    if (info.available && info.id > undoIdAtSubmit_ && info.name.key == "step_assistant") taskUndoId_ = info.id;
}

void AnalyzerView::paintTaskUndo(HDC dc) {
    if (!taskUndoShown()) return;
    roundRect(dc, kUndoChangesLeft, kUndoChangesTop, kUndoChangesRight, kUndoChangesBottom, 6, RGB(44, 52, 62), kAccent);
    HFONT font = uiFont(10, true);
    const std::string text = fitText(dc, font, uiText("undo_changes"), kUndoChangesRight - kUndoChangesLeft - 16);
    const int width = measureText(dc, font, text);
    drawText(dc, font, (kUndoChangesLeft + kUndoChangesRight - width) / 2, kUndoChangesTop + 4, text, kBright);
}

bool AnalyzerView::taskUndoClick(int x, int y) {
    if (x < kUndoChangesLeft || x > kUndoChangesRight || y < kUndoChangesTop || y > kUndoChangesBottom) return false;
    if (!taskUndoShown()) return false;
    taskUndoId_ = 0;
    undoRedo(false);
    invalidateRect(280, 560, 900, 668);
    return true;
}

}  // namespace zel
