// The canvas toolbar and the module browser that inserts a built-in node or
// an installed plug-in at the end of the own graph.
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "base/log.h"
#include "graph/node_graph.h"
#include "mixer/edit_history.h"
#include "mixer/instance_context.h"
#include "mixer/mixer.h"
#include "ui/analyzer_view.h"
#include "ui/draw.h"
#include "ui/palette.h"
#include "ui/ui_strings.h"

namespace zel {

using namespace palette;

namespace {

constexpr int kRows = 16;
constexpr int kRowTop = 148, kRowPitch = 34, kRowHeight = 32;
constexpr int kBrowserLeft = 96, kBrowserTop = 108, kBrowserRight = 1152, kBrowserBottom = 720;

// A name or vendor longer than `limit` bytes: its first limit - 1 bytes and ".".
std::string cut(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit - 1;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;  // whole UTF-8 characters
    return text.substr(0, end) + ".";
}

}  // namespace

bool AnalyzerView::toolbarCovers(int x, int y) {
    return y >= 64 && y < 88 && ((x >= 982 && x < 1032) || (x >= 1040 && x < 1156));
}

bool AnalyzerView::toolbarClick(int x, int y) {
    if (x >= 982 && x < 1032 && y >= 64 && y < 88) {
        tidyCanvas();
        return true;
    }
    if (x >= 1040 && x < 1156 && y >= 64 && y < 88) {
        openBrowser();
        return true;
    }
    return false;
}

void AnalyzerView::openBrowser() {
    if (!browserBuilt_) {
        browserEntries_.clear();
        browserEntries_.push_back({"builtin:1", "增益 (Gain)", "ZEL", false});
        browserEntries_.push_back({"builtin:2", "声像 (Pan)", "ZEL", false});
        const std::vector<vst3host::CatalogueEntry> installed = vst3host::scanCatalogue();
        browserEntries_.insert(browserEntries_.end(), installed.begin(), installed.end());
        browserBuilt_ = true;
        logLinef("ui: module browser entries=%d", static_cast<int>(browserEntries_.size()));
    }
    browserScroll_ = 0;
    browserOpen_ = true;
    updatePromptVisibility();
    invalidateAll();
}

void AnalyzerView::paintBrowser(HDC dc) {
    roundRect(dc, kBrowserLeft, kBrowserTop, kBrowserRight, kBrowserBottom, 10, RGB(30, 31, 38), RGB(70, 72, 86));
    fillRect(dc, 97, 109, 1151, 142, kPanel);
    drawText(dc, uiFont(12, true), 110, 117, uiText("insert_vst3"), kBright);
    drawText(dc, uiFont(12, true), 1124, 117, "x", kDim);
    const int count = static_cast<int>(browserEntries_.size());
    for (int k = 0; k < kRows; ++k) {
        const int top = kRowTop + kRowPitch * k;
        fillRect(dc, 104, top, 1144, top + kRowHeight, k % 2 == 0 ? RGB(31, 32, 38) : RGB(34, 35, 42));
        const int i = browserScroll_ + k;
        if (i >= count) continue;
        const vst3host::CatalogueEntry& e = browserEntries_[static_cast<size_t>(i)];
        drawText(dc, uiFont(11, false), 112, top + 3, cut(e.name, 62), kBright);
        const std::string vendor = !e.vendor.empty() ? e.vendor : e.isBundle ? "bundle" : "module";
        drawText(dc, uiFont(9, false), 112, top + 18, cut(vendor, 70), kDim);
    }
    if (count <= 2) drawText(dc, uiFont(11, false), 112, kRowTop + 2 * kRowPitch + 8, uiText("no_modules"), kDim);
    char footer[48];
    std::snprintf(footer, sizeof footer, "%d of %d", browserScroll_ + 1, count);
    drawText(dc, uiFont(9, false, true), 1056, 704, footer, kDim);
    drawText(dc, uiFont(9, false), 110, 703, uiText("wheel_scroll"), kDim);
}

bool AnalyzerView::browserClick(int x, int y) {
    if (!browserOpen_) return false;
    if (x < kBrowserLeft || x >= kBrowserRight || y < kBrowserTop || y >= kBrowserBottom || (y < 142 && x > 1112)) {
        closeBrowser();
        return true;
    }
    // Only the sixteen visible rows answer: the panel's lower edge below them does nothing.
    if (y < kRowTop || x < 104 || x >= 1144) return true;
    const int k = (y - kRowTop) / kRowPitch;
    if (k >= kRows || (y - kRowTop) % kRowPitch >= kRowHeight) return true;
    const int i = browserScroll_ + k;
    if (i >= static_cast<int>(browserEntries_.size())) return true;
    const vst3host::CatalogueEntry entry = browserEntries_[static_cast<size_t>(i)];
    closeBrowser();
    insertBrowserEntry(entry);
    return true;
}

void AnalyzerView::insertBrowserEntry(const vst3host::CatalogueEntry& entry) {
    NodeGraph& graph = owner_->graph;
    const bool builtin = entry.path.rfind("builtin:", 0) == 0;
    const EditStepScope step(*owner_, StepName{"step_insert", builtin ? "" : entry.name,
                                               builtin ? (entry.path.size() > 8 && entry.path[8] == '2' ? 2 : 1) : 0});
    int index = 0;
    {
        std::lock_guard<std::recursive_mutex> document(owner_->documentLock);
        index = static_cast<int>(owner_->rack.slots.size());
    }
    const int before = graph.nodeCount();
    if (entry.path.rfind("builtin:", 0) == 0) {
        const int kind = entry.path.size() > 8 && entry.path[8] == '2' ? 2 : 1;
        if (!graph.insertBuiltin(index, kind)) return;
        std::lock_guard<std::recursive_mutex> document(owner_->documentLock);
        owner_->rack.insertBuiltinSlot(index, kind);
    } else {
        {
            std::lock_guard<std::recursive_mutex> document(owner_->documentLock);
            owner_->rack.insertPluginSlot(index, entry.path, entry.name, entry.vendor, vst3host::ClassId{});
        }
        setStatus("");
        vst3host::ClassId classId{};
        std::string name, vendor;
        // A module without an audio class still gets its node, failed, under
        // the catalogue's name so that the user sees which one it was.
        if (!firstAudioClass(entry.path, classId, name, vendor)) {
            name = entry.name;
            vendor = entry.vendor;
        }
        std::string error;
        graph.insertPlugin(index, entry.path, name, vendor, classId, &error);
        logLinef("ui: browser insert path=%s loaded=%d", entry.path.c_str(), error.empty() ? 1 : 0);
    }
    const int node = std::min(index, before);
    saveLayout(-1, 0);
    const std::vector<Cable> cables = graph.getCables();
    const bool bare = cables.empty() ||
                      (cables.size() == 1 && cables[0].from == kAudioInput && cables[0].to == kAudioOutput);
    if (bare) {
        if (!cables.empty()) graph.removeCable(kAudioInput, kAudioOutput);
        graph.addCable(kAudioInput, node);
        graph.addCable(node, kAudioOutput);
        saveLayout(-1, 0);
    }
    selTrack_ = -1;
    selNode_ = node;
    selCable_ = -1;
    selCableTrack_ = -1;
    invalidateAll();
}

bool AnalyzerView::browserWheel(int delta) {
    if (!browserOpen_) return false;
    const int most = std::max(0, static_cast<int>(browserEntries_.size()) - kRows);
    browserScroll_ = std::clamp(browserScroll_ + (delta > 0 ? -1 : 1), 0, most);
    invalidateRect(kBrowserLeft, kBrowserTop, kBrowserRight, kBrowserBottom);
    return true;
}

bool AnalyzerView::browserOpen() const { return browserOpen_; }

void AnalyzerView::closeBrowser() {
    browserOpen_ = false;
    updatePromptVisibility();
    invalidateAll();
}

}  // namespace zel
