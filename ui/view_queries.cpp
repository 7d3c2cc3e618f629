// What the diagnostic exports ask of the open editor.
#include <windows.h>

#include <cstdio>

#include "assistant/editor_bridge.h"
#include "base/json.h"
#include "mixer/instance_context.h"
#include "ui/analyzer_view.h"

namespace zel {

// Builds a JSON text of view state for diagnostics. The document lock is held only while counting
// rack slots and is released before the view fields are read.
std::string AnalyzerView::debugState() {
    int rackCount = 0;
    {
        std::lock_guard<std::recursive_mutex> document(owner_->documentLock);
        rackCount = static_cast<int>(owner_->rack.slots.size());
    }
    const auto& n = nodePos_;
    char text[512];
    // Reads entries 0 to 3 of nodePos_ into a 512-byte buffer.
    std::snprintf(text, sizeof text,
                  "{\"view\":%d,\"zoom\":%.4f,\"panX\":%d,\"panY\":%d,\"nodeW\":%d,\"nodeH\":%d,\"rackCount\":%d,"
                  "\"selSlot\":%d,\"selTrack\":%d,\"nodes\":[[%d,%d],[%d,%d],[%d,%d],[%d,%d]],\"masterIn\":[%d,%d],"
                  "\"masterOut\":[%d,%d]}",
                  view_, xf_.zoom, xf_.panX, xf_.panY, kNodeW, kNodeH, rackCount, selNode_, selTrack_, n[0].x, n[0].y,
                  n[1].x, n[1].y, n[2].x, n[2].y, n[3].x, n[3].y, masterIn_.x, masterIn_.y, masterOut_.x, masterOut_.y);
    std::string out(text);
    // Drops the object's closing "}" so the appended panel, task and settings fields join the same
    // object.
    out.pop_back();
    out += "," + panelsDebugJson();
    // The assistant's task, answer, status line and choice picker.
    out += ",\"taskState\":" + std::to_string(taskState_) + ",\"taskTitle\":" + writeJson(JsonValue(taskTitle_)) +
           ",\"answer\":" + writeJson(JsonValue(answer_)) + ",\"answerError\":" + (answerError_ ? "true" : "false") +
           ",\"status\":" + writeJson(JsonValue(status_)) + ",\"toast\":" + writeJson(JsonValue(toast_)) +
           ",\"choiceOptions\":" + std::to_string(choice_ != nullptr && !choiceClosing_ ? static_cast<int>(choice_->options.size()) : 0);
    // The settings panel and the module browser.
    out += "," + settingsDebugState();
    return out;
}

// Gives the screen position of a node's centre (item >= 0), the track's input port (-1) or its
// output port (-2). It returns false for an unknown track, a node index past nodeCount, or any
// other negative item.
bool AnalyzerView::bandPoint(int track, int item, int& x, int& y) {
    const std::vector<CanvasBand> bands = buildBands();
    const CanvasBand* band = bandOfTrack(bands, track);
    if (band == nullptr) return false;
    CanvasPoint centre;
    if (item >= 0) {
        if (item >= band->nodeCount()) return false;
        centre = {band->nodes[static_cast<size_t>(item)].x + kNodeW / 2, band->nodes[static_cast<size_t>(item)].y + kNodeH / 2};
    } else if (item == -1) {
        centre = {band->inX + kPortW / 2, band->inY + kPortH / 2};
    } else if (item == -2) {
        centre = {band->outX + kPortW / 2, band->outY + kPortH / 2};
    } else {
        return false;
    }
    // Centres are computed in canvas coordinates and then mapped through the current zoom and pan.
    const CanvasPoint s = xf_.toScreen(centre.x, centre.y);
    x = s.x;
    y = s.y;
    return true;
}

// The mode is stored without checking its range and the whole view is repainted.
void AnalyzerView::setViewMode(int mode) {
    view_ = mode;
    invalidateAll();
}

}  // namespace zel
