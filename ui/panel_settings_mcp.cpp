// The settings panel's row for outside agents: the switch that serves the
// assistant's tools over MCP, the port, and while serving the address, the
// state and a button that copies a ready client configuration. The switch
// acts at once and is kept in the settings file; the port is kept on Save.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assistant/mcp_server.h"
#include "assistant/settings_file.h"
#include "base/log.h"
#include "ui/analyzer_view.h"
#include "ui/draw.h"
#include "ui/palette.h"
#include "ui/ui_strings.h"

namespace zel {

using namespace palette;

namespace {

// Child-control id given to the port EDIT window created in openMcpSettings.
constexpr int kPortFieldId = 1006;
// Geometry: the switch row above Cancel and Save, the address line beside them.
constexpr int kRowY = 612;
// The switch spans x 332..368. Its hit area in mcpSettingsClick widens it by 260 px to the right
// so the label is clickable too.
constexpr int kSwitchL = 332, kSwitchT = 614, kSwitchR = 368, kSwitchB = 634;
// The frame is painted in paintMcpSettings; the EDIT control sits inside it, inset 8 px left and
// right and 4 px from the top.
constexpr int kPortFrameL = 690, kPortFrameT = 609, kPortFrameR = 760, kPortFrameB = 637;
constexpr int kCopyL = 548, kCopyT = 644, kCopyR = 636, kCopyB = 668;


// A null field gives empty text, which typedPort turns into the default port. At most 15 wide
// characters are read.
std::string portFieldText(HWND field) {
    if (field == nullptr) return {};
    wchar_t text[16] = {};
    GetWindowTextW(field, text, 16);
    return narrow(text);
}

// The port typed in the field, or the default when it is not one.
int typedPort(HWND field) {
    const std::string text = portFieldText(field);
    char* end = nullptr;
    const long port = std::strtol(text.c_str(), &end, 10);
    // Falls back to kMcpDefaultPort for empty text, trailing non-digits, or a value outside
    // 1024..65535. "80" and "70000" both give the default; "8080" gives 8080.
    if (text.empty() || *end != '\0' || port < 1024 || port > 65535) return kMcpDefaultPort;
    return static_cast<int>(port);
}

}  // namespace

void AnalyzerView::openMcpSettings(const SettingsFile& settings) {
    // Any value but exactly "1", including a missing key, leaves the switch off. The "Copied"
    // state is reset each time the panel opens.
    settingsMcp_ = settings.settingValue(kSettingMcpEnabled, "0") == "1";
    mcpCopied_ = false;
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window_, GWLP_HINSTANCE));
    // The field starts with mcpPortSetting's value and is 70 - 16 = 54 px wide.
    mcpPortField_ = CreateWindowExW(0, L"EDIT", widen(std::to_string(mcpPortSetting(settings))).c_str(),
                                    WS_CHILD | WS_VISIBLE | ES_NUMBER | ES_AUTOHSCROLL, kPortFrameL + 8, kPortFrameT + 4,
                                    kPortFrameR - kPortFrameL - 16, 20, window_,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(kPortFieldId)), instance, nullptr);
    if (mcpPortField_ != nullptr) {
        // Five characters are enough for 65535. Larger five-digit values are still rejected by
        // typedPort.
        SendMessageW(mcpPortField_, EM_SETLIMITTEXT, 5, 0);
        SendMessageW(mcpPortField_, WM_SETFONT, reinterpret_cast<WPARAM>(uiFont(13, false)), TRUE);
    }
}

void AnalyzerView::saveMcpSettings(SettingsFile& settings) {
    // The port is stored only after typedPort has normalised it, so invalid text is saved as the
    // default port.
    settings.setSettingValue(kSettingMcpPort, std::to_string(typedPort(mcpPortField_)));
    settings.setSettingValue(kSettingMcpEnabled, settingsMcp_ ? "1" : "0");
}

void AnalyzerView::toggleMcpServer() {
    settingsMcp_ = !settingsMcp_;
    // Reads the current file fresh so that other keys already in it are written back unchanged.
    // The typed port is stored along with the switch.
    SettingsFile settings;
    settings.readSettingsFile(uiSettingsPath());
    saveMcpSettings(settings);
    if (!settings.writeSettingsFile()) {
        logLine("ui: the MCP switch could not be saved");
        settingsError_ = uiText("settings_not_saved");
    }
    // Runs even when the write failed, so the server follows the switch for this session while the
    // settings error text is shown.
    applyMcpSettings(settings);
    logLinef("ui: MCP endpoint switched %s", settingsMcp_ ? "on" : "off");
    invalidateAll();
}

void AnalyzerView::copyMcpConfig() {
    const std::wstring text = widen(mcpClientConfig());
    if (!OpenClipboard(window_)) return;
    EmptyClipboard();
    // The size includes the terminating null that CF_UNICODETEXT requires.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    if (memory != nullptr) {
        void* target = GlobalLock(memory);
        if (target != nullptr) {
            std::memcpy(target, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
            GlobalUnlock(memory);
            // On success the clipboard owns the memory, so it is freed here only when
            // SetClipboardData refuses it. mcpCopied_ is set only on success.
            if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
            else mcpCopied_ = true;
        } else {
            GlobalFree(memory);
        }
    }
    CloseClipboard();
    logLine("ui: MCP client configuration copied");
    invalidateAll();
}

void AnalyzerView::paintMcpSettings(HDC dc) {
    const McpServerState state = mcpServerState();
    // The switch: a pill with its knob right and the accent fill while on.
    roundRect(dc, kSwitchL, kSwitchT, kSwitchR, kSwitchB, 10, settingsMcp_ ? kAccent : kPanel, settingsMcp_ ? kAccent : kBorder);
    // The knob is 16 px wide: on, it spans 350..366 against the right end; off, 334..350.
    const int knob = settingsMcp_ ? kSwitchR - 18 : kSwitchL + 2;
    roundRect(dc, knob, kSwitchT + 2, knob + 16, kSwitchB - 2, 8, settingsMcp_ ? RGB(21, 21, 23) : kNormal,
              settingsMcp_ ? RGB(21, 21, 23) : kNormal);
    HFONT bold = uiFont(10, true);
    drawText(dc, bold, kSwitchR + 10, kRowY + 4, fitText(dc, bold, uiText("mcp_serve"), 250), settingsMcp_ ? kBright : kNormal);
    const std::string port = uiText("mcp_port");
    // The label is right-aligned to end 8 px left of the port frame.
    drawText(dc, bold, kPortFrameL - 8 - measureText(dc, bold, port), kRowY + 4, port, kNormal);
    roundRect(dc, kPortFrameL, kPortFrameT, kPortFrameR, kPortFrameB, 6, kPanel, kBorder);
    // Shown when the running server's port differs from the typed one, for example a typed 8080
    // while the server runs on another port.
    if (state.on && state.port != typedPort(mcpPortField_))
        drawText(dc, uiFont(9, false), kPortFrameR + 8, kRowY + 5, uiTextWithNumber("mcp_port_in_use_fmt", state.port), kAccent);

    // A save error takes the line below the switch, so the status lines are skipped.
    if (!settingsError_.empty()) return;  // the failed save's text sits on the next line
    HFONT small = uiFont(9, false);
    // Switch on but server not running: a red line naming the typed port.
    if (settingsMcp_ && !state.on) {
        drawText(dc, small, 332, 650, fitText(dc, small, uiTextWithNumber("mcp_not_started_fmt", typedPort(mcpPortField_)), 300),
                 RGB(216, 138, 138));
        return;
    }
    if (!state.on) return;
    HFONT mono = uiFont(10, false, true);
    // The URL is clipped to kCopyL - 340 = 208 px so it stops before the copy button.
    drawText(dc, mono, 332, 648, fitText(dc, mono, state.url, kCopyL - 340), kAccent);
    // Only the first six characters of the access token are displayed.
    const std::string token = mcpAccessToken().substr(0, 6);
    const std::string last = state.lastCall.empty() ? uiText("mcp_no_call") : state.lastCall;
    char line[256];
    std::snprintf(line, sizeof line, uiText("mcp_state_fmt"), static_cast<int>(state.clients), last.c_str(),
                  token.c_str());
    drawText(dc, small, 332, 672, fitText(dc, small, line, 520), kDim);
    roundRect(dc, kCopyL, kCopyT, kCopyR, kCopyB, 6, kPanel, mcpCopied_ ? kAccent : kBorder);
    const std::string copy = uiText(mcpCopied_ ? "mcp_copied" : "mcp_copy");
    // The label is centred in the 88 px button: x = 548 + (88 - width) / 2.
    drawText(dc, small, kCopyL + (kCopyR - kCopyL - measureText(dc, small, copy)) / 2, kCopyT + 5, copy,
             mcpCopied_ ? kAccent : kBright);
}

bool AnalyzerView::mcpSettingsClick(int x, int y) {
    if (inside(x, y, kSwitchL, kSwitchT - 2, kSwitchR + 260, kSwitchB + 2)) {
        toggleMcpServer();
        return true;
    }
    // The copy button is clickable only while the server runs, matching when paintMcpSettings
    // draws it.
    if (mcpServerState().on && inside(x, y, kCopyL, kCopyT, kCopyR, kCopyB)) {
        copyMcpConfig();
        return true;
    }
    return false;
}

}  // namespace zel
