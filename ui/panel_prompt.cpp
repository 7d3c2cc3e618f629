// The assistant's prompt bar (prompt box, clear-memory and send/stop buttons),
// the task indicator, the answer panel (which also shows the toast) and the
// flight of a submitted prompt from the box to the task title.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "assistant/assistant_session.h"
#include "base/log.h"
#include "ui/analyzer_view.h"
#include "ui/draw.h"
#include "ui/palette.h"
#include "ui/ui_strings.h"

namespace zel {
namespace {

using namespace palette;

// Paints the prompt bar, task indicator and answer panel, and carries a prompt through
// AssistantSession. submitPrompt reads the box, submits the text, sets taskState_ to 1 and starts
// a flight of the text to the task title that lasts kFlightMs. Once the session is no longer
// pending, pollTask reads the transcript entries added since the submit and sets taskState_ to 2
// (done) or 3 (failed); 0 is idle. panelTick advances the flight and the spinner and returns the
// timer interval still needed. A toast and an answer share one panel: toastLines_ win while they
// are set, and a new answer clears the toast.
constexpr std::uint64_t kFlightMs = 320;
constexpr int kMovingMs = 15;   // animation timer while the flight or the picker moves
constexpr int kSpinnerMs = 40;  // while only the spinner turns
// The prompt is read as at most 512 UTF-16 units; the buffer holds one more for the terminator,
// and longer text is cut.
constexpr int kPromptMaxUnits = 512;
constexpr COLORREF kErrorBorder = RGB(122, 62, 62);
constexpr COLORREF kErrorText = RGB(224, 168, 168);
constexpr COLORREF kDark = RGB(21, 21, 23);

// Compares squared distances, so no square root is taken. The send circle's 325 gives a radius
// just over 18 pixels around a disc drawn at 16, and the clear circle's 290 gives just over 17
// around a ring of 14.5.
bool within(int x, int y, int cx, int cy, int squaredRadius) {
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= squaredRadius;
}

bool sendHit(int x, int y) { return within(x, y, 866, 704, 325); }
bool clearHit(int x, int y) { return within(x, y, 822, 704, 290); }

// Each call wraps the DC in its own anti-aliased GDI+ Graphics with a round-capped pen; angles are
// in degrees, measured clockwise from the x axis as GDI+ takes them.
void arc(HDC dc, float cx, float cy, float radius, float startDegrees, float sweepDegrees, float width, COLORREF colour) {
    ensureGdiplus();
    Gdiplus::Graphics g(dc);
    g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    g.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
    Gdiplus::Pen pen(Gdiplus::Color(static_cast<Gdiplus::ARGB>(argb(colour))), width);
    pen.SetStartCap(Gdiplus::LineCapRound);
    pen.SetEndCap(Gdiplus::LineCapRound);
    g.DrawArc(&pen, cx - radius, cy - radius, 2 * radius, 2 * radius, startDegrees, sweepDegrees);
}

AssistantSession& session() { return AssistantSession::instance(); }

}  // namespace

void AnalyzerView::paintPromptBar(HDC dc) {
    roundRect(dc, 280, 678, 900, 730, 16, kPanel, kBorder);
    // Clear memory: a ring holding a turning arrow.
    aaRing(dc, 822.0f, 704.0f, 14.5f, 1.2f, argb(kDim));
    arc(dc, 822.0f, 704.0f, 6.0f, -60.0f, 290.0f, 1.6f, kNormal);
    aaLine(dc, 825.0f, 698.8f, 828.6f, 697.0f, 1.6f, argb(kNormal));
    aaLine(dc, 825.0f, 698.8f, 826.5f, 702.4f, 1.6f, argb(kNormal));
    // Send, or stop while the assistant works.
    aaDisc(dc, 866.0f, 704.0f, 16.0f, argb(kAccent), argb(kAccent), 1.0f);
    // Uses the same pending test as sendClick, so the square shows exactly when a click would stop
    // the task.
    if (session().pending()) {
        fillRect(dc, 861, 699, 871, 709, kDark);
    } else {
        aaLine(dc, 866.0f, 712.0f, 866.0f, 697.0f, 2.2f, argb(kDark));
        aaLine(dc, 859.5f, 703.0f, 866.0f, 696.5f, 2.2f, argb(kDark));
        aaLine(dc, 872.5f, 703.0f, 866.0f, 696.5f, 2.2f, argb(kDark));
    }
}

void AnalyzerView::paintTaskIndicator(HDC dc) {
    roundRect(dc, 912, 678, 1168, 730, 16, kPanelLarge, kBorder);
    const float cx = 938.0f, cy = 704.0f;
    switch (taskState_) {
        case 1: {
            aaRing(dc, cx, cy, 9.0f, 2.0f, argb(kAccent, 40));
            // spinnerPhase_ is in radians; a phase of pi/2 starts the arc at 90 degrees.
            const float start = static_cast<float>(spinnerPhase_ * 180.0 / std::numbers::pi);
            arc(dc, cx, cy, 9.0f, start, 110.0f, 2.2f, kAccent);
            aaDisc(dc, cx, cy, 2.2f, argb(kAccent), argb(kAccent), 0.5f);
            break;
        }
        case 2:
            aaDisc(dc, cx, cy, 11.0f, argb(RGB(82, 176, 116)), argb(RGB(82, 176, 116)), 0.5f);
            aaLine(dc, cx - 5.0f, cy + 0.5f, cx - 1.5f, cy + 4.0f, 2.0f, argb(kBright));
            aaLine(dc, cx - 1.5f, cy + 4.0f, cx + 5.5f, cy - 4.0f, 2.0f, argb(kBright));
            break;
        case 3:
            aaDisc(dc, cx, cy, 11.0f, argb(RGB(176, 90, 90)), argb(RGB(176, 90, 90)), 0.5f);
            aaLine(dc, cx - 4.0f, cy - 4.0f, cx + 4.0f, cy + 4.0f, 2.0f, argb(kBright));
            aaLine(dc, cx + 4.0f, cy - 4.0f, cx - 4.0f, cy + 4.0f, 2.0f, argb(kBright));
            break;
        default:
            aaDisc(dc, cx, cy, 3.0f, argb(kDim), argb(kDim), 0.5f);
            break;
    }
    // The title appears once the submitted text has landed there.
    if (flightStart_ == 0) {
        if (taskTitle_.empty()) {
            drawText(dc, uiFont(11, true), 960, 687, uiText("task"), kNormal);
        } else {
            HFONT font = uiFont(11, true);
            drawText(dc, font, 960, 687, fitText(dc, font, taskTitle_, 194), kBright);
        }
    }
    static const char* const kStatus[] = {"task_idle", "task_running", "task_done", "task_failed"};
    static const COLORREF kStatusColour[] = {kDim, RGB(147, 174, 201), RGB(98, 192, 138), RGB(216, 138, 138)};
    // The text index is clamped to 0..3, so a state of 5 reads as failed while the switch above
    // draws the idle dot.
    const int state = std::clamp(taskState_, 0, 3);
    drawText(dc, uiFont(9, false), 960, 708, uiText(kStatus[state]), kStatusColour[state]);
}

// Shows toastLines_ when there are any, otherwise answerLines_, and nothing when the chosen list
// is empty. Only an answer can get the error border and text colour and the undo row. The "x" at
// 874 is only painted; answerPanelClick handles any click in the panel.
void AnalyzerView::paintAnswerPanel(HDC dc) {
    // A toast takes the panel while it lasts; the answer shows again after it.
    const bool toast = !toastLines_.empty();
    const std::vector<std::string>& lines = toast ? toastLines_ : answerLines_;
    if (lines.empty()) return;
    const bool error = !toast && answerError_;
    roundRect(dc, 280, 560, 900, 668, 14, kPanelLarge, error ? kErrorBorder : kBorder);
    drawText(dc, uiFont(11, false), 874, 569, "x", kDim);
    HFONT font = uiFont(10, false);
    // "Undo these changes" takes the last line's place when it is offered.
    const size_t shown = !toast && taskUndoShown() ? 4 : 5;
    for (size_t k = 0; k < lines.size() && k < shown; ++k)
        drawText(dc, font, 296, 576 + 16 * static_cast<int>(k), lines[k], error ? kErrorText : kBright);
    if (!toast) paintTaskUndo(dc);
}

// Stores the text, then wraps it with the panel's font into lines. Empty text leaves no answer
// lines, so the panel hides unless a toast is showing. When wrapping yields more than five lines,
// five are kept and the fifth is refitted to 588 pixels with "..." appended. Without a window DC,
// the whole text becomes one line. The panel area is repainted in every case.
void AnalyzerView::setAnswer(const std::string& text, bool error) {
    answer_ = text;
    answerError_ = error;
    answerLines_.clear();
    if (!text.empty()) {
        // The newest message takes the panel: a toast still showing gives way.
        toast_.clear();
        toastLines_.clear();
        HDC dc = window_ != nullptr ? GetDC(window_) : nullptr;
        if (dc != nullptr) {
            HFONT font = uiFont(10, false);
            HGDIOBJ old = SelectObject(dc, font);
            answerLines_ = wrapText(dc, font, text, 6);
            if (answerLines_.size() > 5) {
                // More follows: the fifth line ends in "..." within the panel.
                answerLines_.resize(5);
                answerLines_[4] = fitText(dc, font, answerLines_[4] + "...", 588);
            }
            SelectObject(dc, old);
            ReleaseDC(window_, dc);
        } else {
            answerLines_ = {text};
        }
    }
    invalidateRect(280, 560, 900, 668);
}

// The text moves from x 298 to the title's x 960 along the ease e = 1 - (1 - p)^3. It sinks 6
// pixels to the title row under an arc up to 10 pixels high and fades to alpha 185. Halfway in
// time, p = 0.5 gives e = 0.875, x = 877, y = 693 - 5 - 3 = 685 and alpha 194.
void AnalyzerView::paintSubmitFlight(HDC dc) {
    if (flightStart_ == 0 || flightText_.empty()) return;
    const double p = std::min(1.0, static_cast<double>(GetTickCount64() - flightStart_) / kFlightMs);
    const double e = 1.0 - (1.0 - p) * (1.0 - p) * (1.0 - p);
    const int x = 298 + static_cast<int>(662 * e);
    const int y = 693 - static_cast<int>(6 * e) - static_cast<int>(10 * std::sin(std::numbers::pi * e));
    const int alpha = 255 - static_cast<int>(70 * e);
    ensureGdiplus();
    Gdiplus::Graphics g(dc);
    g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
    Gdiplus::Font font(dc, uiFont(13, false));
    Gdiplus::SolidBrush brush(Gdiplus::Color(static_cast<Gdiplus::ARGB>(argb(kBright, alpha))));
    const std::wstring text = widen(fitText(dc, uiFont(13, false), flightText_, 440));
    g.DrawString(text.c_str(), -1, &font, Gdiplus::PointF(static_cast<Gdiplus::REAL>(x), static_cast<Gdiplus::REAL>(y)),
                 &brush);
}

bool AnalyzerView::answerCovers(int x, int y) const {
    if (toastLines_.empty() && answerLines_.empty()) return false;
    return x >= 280 && x < 900 && y >= 560 && y < 668;
}

// A click on the undo row goes to taskUndoClick; any other click inside the shown panel dismisses
// the toast and the answer together.
bool AnalyzerView::answerPanelClick(int x, int y) {
    if (!answerCovers(x, y)) return false;
    if (taskUndoClick(x, y)) return true;
    toast_.clear();
    toastLines_.clear();
    answer_.clear();
    answerLines_.clear();
    invalidateRect(280, 560, 900, 668);
    return true;
}

bool AnalyzerView::sendClick(int x, int y) {
    if (!sendHit(x, y)) return false;
    if (session().pending()) {
        stopTask();
    } else {
        submitPrompt();
    }
    return true;
}

// After cancelling, pollTask takes up any answer already in the transcript. If the task still
// counts as running, no assistant or error entry came for it, so it is marked failed with the
// stopped message.
void AnalyzerView::stopTask() {
    session().cancel();
    if (status_ == uiText("assistant_busy")) setStatus("");
    pollTask();
    if (taskState_ == 1) {
        // The prompt was still queued: nothing ran, the task ends stopped all the same.
        taskState_ = 3;
        setAnswer(kStoppedMessage, true);
    }
    invalidateRect(280, 560, 1168, 730);
}

// The session is started and given its graph owner before the memory is cleared, and a pending
// task is cancelled first. The task state, title, answer and status are reset before the toast is
// shown, so the toast is what the panel shows.
bool AnalyzerView::clearMemoryClick(int x, int y) {
    if (!clearHit(x, y)) return false;
    AssistantSession& s = session();
    s.start(uiSettingsPath());
    s.setGraphOwner(owner_);
    if (s.pending()) s.cancel();
    s.clearMemory();
    taskState_ = 0;
    taskTitle_.clear();
    setAnswer("", false);
    setStatus("");
    logLine("ai: memory cleared");
    showToast(uiText("memory_cleared"));
    return true;
}

// Does nothing without a prompt box or with empty text, and refuses while the session is pending,
// leaving the text in the box. Before submitting, it records where this task's transcript entries
// begin and the current undo id, and clears the task's undo and graph-change marks. The box is
// cleared only after a successful submit.
void AnalyzerView::submitPrompt() {
    if (promptBox_ == nullptr) return;
    wchar_t buffer[kPromptMaxUnits + 1] = {};
    GetWindowTextW(promptBox_, buffer, kPromptMaxUnits + 1);
    const std::string text = narrow(buffer);
    if (text.empty()) return;
    AssistantSession& s = session();
    if (s.pending()) {
        // The answer on its way belongs to the prompt already sent: this one
        // waits in the box until the user sends it again.
        setStatus(uiText("assistant_busy"));
        logLine("ui: prompt refused while the assistant is busy");
        return;
    }
    s.start(uiSettingsPath());
    s.setGraphOwner(owner_);
    taskTitle_ = text;
    taskTranscriptStart_ = s.transcript().size();
    undoIdAtSubmit_ = undoInfo(*owner_).id;
    taskUndoId_ = 0;
    graphChanged_ = false;
    setAnswer("", false);
    setStatus("");
    if (!s.submit(text)) {
        // Not configured: the task fails at once and the settings open.
        taskState_ = 3;
        const std::string error = s.lastError();
        setAnswer(error.empty() ? std::string(kNotConfiguredMessage) : error, true);
        invalidateRect(280, 560, 1168, 730);
        openSettings();
        return;
    }
    taskState_ = 1;
    flightText_ = text;
    flightStart_ = GetTickCount64();
    SetWindowTextW(promptBox_, L"");
    startAnimationTimer(15);
    invalidateRect(280, 560, 1168, 730);
}

// Acts only while a task runs and the session is no longer pending. Among the entries since the
// submit, the last assistant or error entry gives the answer, while any error entry marks the task
// failed. Entries user, error, assistant therefore end failed but show the assistant text without
// the error style. With no such entry, the task keeps running.
void AnalyzerView::pollTask() {
    if (taskState_ == 1 && !session().pending()) {
        const std::vector<TranscriptEntry> transcript = session().transcript();
        if (transcript.size() < taskTranscriptStart_) {
            taskState_ = 0;  // the memory was cleared or switched meanwhile
        } else {
            const TranscriptEntry* last = nullptr;
            bool failed = false;
            for (size_t i = taskTranscriptStart_; i < transcript.size(); ++i) {
                const TranscriptEntry& e = transcript[i];
                if (e.role != "assistant" && e.role != "error") continue;
                last = &e;
                failed = failed || e.role == "error";
            }
            if (last != nullptr) {
                taskState_ = failed ? 3 : 2;
                noteTaskStep();
                setAnswer(last->text, last->role == "error");
                logLinef("ui: task %s", failed ? "failed" : "done");
                if (graphChanged_) tidyOwnBand();
                graphChanged_ = false;
            }
        }
        invalidateRect(280, 560, 1168, 730);
    }
    // When choiceTick reports motion on an open choice that is not closing, the animation timer is
    // restarted at 15 ms.
    if (choice_ != nullptr && !choiceClosing_ && choiceTick()) startAnimationTimer(15);
}

// Returns the smallest interval any running animation needs, or 0 when none does. The flight's
// last tick clears it but still marks rows 660 to 730 dirty, so the flown text is erased and the
// title is painted.
int AnalyzerView::panelTick() {
    int interval = 0;
    auto need = [&interval](int ms) { interval = interval == 0 ? ms : std::min(interval, ms); };
    if (flightStart_ != 0) {
        if (GetTickCount64() - flightStart_ >= kFlightMs) {
            flightStart_ = 0;
            flightText_.clear();
        } else {
            need(kMovingMs);
        }
        markDirty(280, 660, 1168, 730);
    }
    if (taskState_ == 1) {
        // One step per tick: the spinner's speed is set by the interval.
        spinnerPhase_ = std::fmod(spinnerPhase_ + 0.1, 2 * std::numbers::pi);
        markDirty(912, 678, 1168, 730);
        need(kSpinnerMs);
    }
    if (choiceTick()) need(kMovingMs);
    return interval;
}

}  // namespace zel
