// Mouse routing: every press, move and wheel step goes to what is on top at
// the pointer, in paint order from the top (settings, header, module browser,
// instruments readout, choice picker, answer panel, task indicator, canvas
// toolbar, prompt bar), and only then to the canvas, within the area it
// shows, or to the mixer strips. The pointer's shape is chosen here too.
#include <windows.h>

#include "mixer/edit_history.h"
#include "ui/analyzer_view.h"

namespace zel {
namespace {

// The header, the toolbar's row and the prompt bar's row lie outside the
// canvas's rows or on top of them.
constexpr int kHeaderBottom = 45;

LPCWSTR cursorResource(CursorShape shape) {
    switch (shape) {
        case CursorShape::Hand: return IDC_HAND;
        case CursorShape::SizeNS: return IDC_SIZENS;
        case CursorShape::SizeWE: return IDC_SIZEWE;
        case CursorShape::SizeAll: return IDC_SIZEALL;
        case CursorShape::Arrow: break;
    }
    return IDC_ARROW;
}

}  // namespace

AnalyzerView::Layer AnalyzerView::layerAt(int x, int y) const {
    if (settingsOpen_) return Layer::Settings;  // dims and takes the whole window
    if (y < kHeaderBottom) return Layer::Header;
    if (browserOpen_) return Layer::Browser;  // takes everything below the header (a press outside closes it)
    if (instrumentsVisible_ && inside(x, y, 20, 60, 1156, 746)) return Layer::Instruments;
    if (choiceCovers(x, y)) return Layer::Choice;
    if (answerCovers(x, y)) return Layer::Answer;
    if (inside(x, y, 912, 678, 1168, 730)) return Layer::Task;
    if (view_ == 0 && toolbarCovers(x, y)) return Layer::Toolbar;
    if (inside(x, y, 280, 678, 900, 730)) return Layer::Prompt;
    if (view_ != 0) return Layer::Mixer;
    if (y >= kCanvasTop && y < kCanvasBottom && x >= 0 && x < kViewWidth) return Layer::Canvas;
    return Layer::None;
}

void AnalyzerView::clickAt(int x, int y) {
    pressLayer_ = layerAt(x, y);
    switch (pressLayer_) {
        case Layer::Settings:
            settingsClick(x, y);
            break;
        case Layer::Header:
            if (headerLinkClick(x, y) || gearClick(x, y)) break;
            if (browserOpen_) {
                browserClick(x, y);  // the open module browser takes any other press: it closes
            } else {
                modeButtonClick(x, y);
            }
            break;
        case Layer::Browser:
            browserClick(x, y);
            break;
        case Layer::Choice:
            choiceClick(x, y);
            break;
        case Layer::Answer:
            answerPanelClick(x, y);
            break;
        case Layer::Toolbar:
            beginPressStep();
            toolbarClick(x, y);
            break;
        case Layer::Prompt:
            if (!sendClick(x, y)) clearMemoryClick(x, y);
            break;
        case Layer::Canvas:
            canvasMouseDown(x, y);
            break;
        case Layer::Mixer:
            beginPressStep();
            if (owner_ != nullptr) nameEditStep(*owner_, StepName{"step_mixer", "", 0});
            mixerMouseDown(x, y);
            break;
        case Layer::Instruments:  // the readout covers what is under it
        case Layer::Task:
        case Layer::None:
            break;
    }
}

void AnalyzerView::rightClickAt(int x, int y) {
    // Only the canvas answers the right button; every panel above it keeps it.
    if (layerAt(x, y) == Layer::Canvas) canvasRightDown(x, y);
}

void AnalyzerView::mouseMoveAt(int x, int y) {
    const Layer layer = layerAt(x, y);
    // Hover belongs to the layer on top; the others lose theirs.
    headerMouseMove(layer == Layer::Header ? x : -1, layer == Layer::Header ? y : -1);
    choiceMouseMove(layer == Layer::Choice ? x : -1, layer == Layer::Choice ? y : -1);
    if (view_ == 0) {
        // A press that started on the canvas follows the pointer wherever it goes.
        if (layer == Layer::Canvas || (pressLayer_ == Layer::Canvas && canvasPressActive())) {
            canvasMouseMove(x, y);
        } else if (menu_.open && menu_.hover != -1) {
            menu_.hover = -1;
            invalidateAll();
        }
    } else {
        mixerMouseMove(x, y);
    }
    applyCursor();
}

void AnalyzerView::wheelAt(int x, int y, int delta) {
    if (settingsOpen_) return;
    if (browserOpen_) {
        browserWheel(delta);
    } else if (layerAt(x, y) == Layer::Canvas) {
        canvasWheel(x, y, delta);
    }
}

void AnalyzerView::mouseUpAt(int x, int y) {
    const Layer pressed = pressLayer_;
    pressLayer_ = Layer::None;
    if (pressed == Layer::Canvas) {
        canvasMouseUp(x, y);
    } else if (pressed == Layer::Mixer) {
        mixerMouseUp(x, y);
    }
    endPressStep();
    applyCursor();
}

void AnalyzerView::finishPress() {
    if (pressLayer_ == Layer::None && !panning_) return;  // our own release, or nothing held
    panning_ = false;
    const Layer pressed = pressLayer_;
    pressLayer_ = Layer::None;
    if (pressed == Layer::Canvas) {
        // A cable is never made, nor a plug-in editor opened, by a press the
        // user did not finish; moved nodes and edited values are kept.
        cable_ = CableDrag{};
        doubleClick_ = false;
        if (drag_.kind != 0 || popup_.dragRow >= 0) canvasMouseUp(lastMouseX_, lastMouseY_);
        cancelInteraction();
    } else if (pressed == Layer::Mixer) {
        mixerMouseUp(lastMouseX_, lastMouseY_);
    }
    endPressStep();
    invalidateAll();
}

CursorShape AnalyzerView::cursorAt(int x, int y) {
    // A press in progress keeps the shape of what it drags.
    if (pressLayer_ == Layer::Canvas && canvasPressActive()) return canvasCursor(x, y);
    if (pressLayer_ == Layer::Mixer && mixDrag_.kind != 0) return mixerCursor(x, y);
    switch (layerAt(x, y)) {
        case Layer::Header: {
            const bool onLink = x >= linkRect_[0] && x < linkRect_[2] && y >= linkRect_[1] && y < linkRect_[3];
            return onLink ? CursorShape::Hand : CursorShape::Arrow;
        }
        case Layer::Choice:
            return choiceHovered() ? CursorShape::Hand : CursorShape::Arrow;
        case Layer::Canvas:
            return canvasCursor(x, y);
        case Layer::Mixer:
            return mixerCursor(x, y);
        default:
            return CursorShape::Arrow;
    }
}

void AnalyzerView::applyCursor() {
    if (lastMouseX_ < 0 || lastMouseY_ < 0) return;
    SetCursor(LoadCursorW(nullptr, cursorResource(cursorAt(lastMouseX_, lastMouseY_))));
}

}  // namespace zel
