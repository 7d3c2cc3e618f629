// The settings panel: provider, base URL, model, API key, reasoning effort,
// language and memory scope. The API key field never shows a stored key: it
// stays empty with a cue saying a key is kept, and an empty field on saving
// keeps whatever is stored.
#include <windows.h>
#include <commctrl.h>

#include <cstring>

#include "assistant/assistant_session.h"
#include "assistant/chat_config.h"
#include "assistant/mcp_server.h"
#include "assistant/settings_file.h"
#include "base/json.h"
#include "base/log.h"
#include "graph/isolation_choice.h"
#include "ui/analyzer_view.h"
#include "ui/draw.h"
#include "ui/edit_cue.h"
#include "ui/palette.h"
#include "ui/ui_strings.h"

namespace zel {

using namespace palette;

namespace {

// Builds the settings panel from three EDIT child fields, for the key, base URL and model, plus
// painted choice buttons, and writes the values through SettingsFile. openSettings reads the file
// into the settings members and storedKey_, then creates the fields and subclasses them with
// SettingsFieldHook so that Enter saves and Escape closes. settingsClick changes those members or
// the fields' text, and paintSettings reads both live. saveSettings re-reads the file and writes
// every value; only when the file is written does it apply the language and plug-in process
// default, restart the session and close. The id constants are the fields' control ids.
constexpr int kKeyFieldId = 1003;
constexpr int kUrlFieldId = 1004;
constexpr int kModelFieldId = 1005;

// The model the panel shows when none is stored.
constexpr const char* kPanelDefaultModel = "deepseek-chat";
// The cue of an empty key field with no key stored: the common prefix of API keys.
constexpr const char* kKeyPlaceholder = "sk-...";

// settingsEffort_ indexes both arrays. Index 0 stores an empty value, and a stored value that
// matches none of the others opens as 0.
constexpr const char* kEffortValues[] = {"", "low", "medium", "high", "max"};
constexpr const char* kEffortKeys[] = {"effort_default", "effort_low", "effort_medium", "effort_high", "effort_max"};

constexpr COLORREF kDarkText = RGB(21, 21, 23);

// Panel geometry.
constexpr int kLeft = 310, kTop = 70, kRight = 870, kBottom = 690;
// The plug-in process choice: never, crashed before, always.
constexpr int kProcessX[3] = {600, 686, 772};
// A process button's index is stored in settingsPluginProcess_ and cast straight to
// IsolationDefault, so kProcessKeys must follow that enum's order.
constexpr int kProcessY = 514, kProcessW = 80, kProcessH = 30;
constexpr const char* kProcessKeys[3] = {"isolation_never", "isolation_crashed", "isolation_always"};
constexpr int kProviderX[] = {332, 500, 668};
constexpr int kProviderY = 258, kProviderW = 160, kProviderH = 26;
// Eight model chips, four per row: chip i sits at column i % 4 and row i / 4, so chip 5 is at x
// 462, y 392.
constexpr int kChipX[] = {332, 462, 592, 722};
constexpr int kChipY[] = {360, 392};
constexpr int kChipW = 122, kChipH = 26;
constexpr int kEffortX[] = {332, 434, 536, 638, 740};
constexpr int kEffortY = 452, kEffortW = 96, kEffortH = 28;

// The EDIT class's own window procedure, fetched once in openSettings and shared by every field;
// SettingsFieldHook forwards to it.
WNDPROC fieldEditProc = nullptr;


// Returns the field's text as a narrow string, or an empty one for a null or empty field. The
// buffer holds one extra unit for the terminator and is trimmed to what GetWindowTextW copied. The
// wide copy is zeroed because the key field passes through here; the returned string is left for
// the caller to wipe.
std::string fieldText(HWND field) {
    if (field == nullptr) return {};
    const int length = GetWindowTextLengthW(field);
    if (length <= 0) return {};
    std::wstring wide(static_cast<size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(field, wide.data(), length + 1);
    wide.resize(got > 0 ? static_cast<size_t>(got) : 0);
    std::string text = narrow(wide);
    SecureZeroMemory(wide.data(), wide.size() * sizeof(wchar_t));
    return text;
}

// Zeroes the characters before clearing, since clear keeps the buffer; only the current size is
// zeroed.
void wipe(std::string& secret) {
    if (!secret.empty()) SecureZeroMemory(secret.data(), secret.size());
    secret.clear();
}

// A button: the highlight colours when selected.
void choiceButton(HDC dc, int l, int t, int r, int b, const std::string& label, bool selected) {
    // The label is fitted to the button width less 8 pixels and centred, with the vertical centre
    // worked out for a 14-pixel text.
    roundRect(dc, l, t, r, b, 6, selected ? kHighlightFill : kPanel, selected ? kAccent : kBorder);
    HFONT font = uiFont(10, selected);
    const std::string text = fitText(dc, font, label, r - l - 8);
    drawText(dc, font, l + (r - l - measureText(dc, font, text)) / 2, t + (b - t - 14) / 2, text,
             selected ? kBright : kNormal);
}

void label(HDC dc, int x, int y, const char* key) { drawText(dc, uiFont(10, true), x, y, uiText(key), kNormal); }

}  // namespace

// The settings fields' subclass: Enter saves the settings.
struct SettingsFieldHook {
    // Enter and Escape are handled on WM_KEYDOWN and return at once. Their WM_CHAR, and that of a
    // line feed, is swallowed so the control does not beep. Every other message passes through
    // editCueMessage to the EDIT class's procedure, so the cue text keeps working.
    static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_KEYDOWN && wParam == VK_RETURN) {
            auto* view = static_cast<AnalyzerView*>(GetPropW(hwnd, L"zelView"));
            // Saving destroys this field: nothing may touch it afterwards.
            if (view != nullptr && view->settingsOpen_) view->saveSettings();
            return 0;
        }
        if (message == WM_KEYDOWN && wParam == VK_ESCAPE) {
            auto* view = static_cast<AnalyzerView*>(GetPropW(hwnd, L"zelView"));
            if (view != nullptr && view->settingsOpen_) view->closeSettings();  // like Cancel
            return 0;
        }
        if (message == WM_CHAR && (wParam == '\r' || wParam == '\n' || wParam == 27)) return 0;  // no beep
        return editCueMessage(hwnd, message, wParam, lParam, [](HWND h, unsigned m, std::uintptr_t w, std::intptr_t l) {
            return static_cast<std::intptr_t>(CallWindowProcW(fieldEditProc, h, m, w, l));
        });
    }
};

// A second call only refocuses the key field. Any stored language other than "zh" opens as
// English. storedKey_ is 0 with no encrypted key, 1 with a readable one and 2 when it cannot be
// read. Each field sits at x 344 with width 492, 4 pixels below the top of its painted frame.
void AnalyzerView::openSettings() {
    if (window_ == nullptr) return;
    if (settingsOpen_) {
        if (keyField_ != nullptr) SetFocus(keyField_);
        return;
    }
    SettingsFile settings;
    settings.readSettingsFile(uiSettingsPath());
    settingsEnglish_ = settings.settingValue(kSettingLanguage, "en") != "zh";
    settingsAnthropic_ = settings.settingValue(kSettingProtocol, kOpenAiProtocol) == kAnthropicProtocol;
    settingsProjectMemory_ = settings.settingValue(kSettingMemoryScope, "global") == "project";
    settingsPluginProcess_ = static_cast<int>(parseIsolationDefault(
        settings.settingValue(kSettingPluginProcess, isolationDefaultName(isolationDefault()))));
    const std::string effort = settings.settingValue(kSettingReasoningEffort, "");
    settingsEffort_ = 0;
    for (int i = 1; i < 5; ++i)
        if (effort == kEffortValues[i]) settingsEffort_ = i;
    // Only whether a key is stored matters here: it is never decrypted for display.
    const bool stored = !settings.settingValue(std::string(kSettingApiKey) + ".enc", "").empty();
    storedKey_ = !stored ? 0 : settings.protectedSettingUnreadable(kSettingApiKey) ? 2 : 1;
    const std::string baseUrl = settings.settingValue(kSettingBaseUrl, kDeepSeekBaseUrl);
    const std::string model = settings.settingValue(kSettingModel, kPanelDefaultModel);

    settingsError_.clear();
    settingsOpen_ = true;
    updatePromptVisibility();
    if (fieldEditProc == nullptr) {
        WNDCLASSW editClass{};
        // A null instance asks for the system EDIT class. When this fails, fieldEditProc stays
        // null and the fields are left unsubclassed, so Enter and Escape get no special handling
        // in them.
        if (GetClassInfoW(nullptr, L"EDIT", &editClass)) fieldEditProc = editClass.lpfnWndProc;
    }
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window_, GWLP_HINSTANCE));
    auto makeField = [&](int id, int y, DWORD extra, const std::string& text) -> HWND {
        HWND field = CreateWindowExW(0, L"EDIT", widen(text).c_str(), WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL | extra, 344, y,
                                     492, 24, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        if (field == nullptr) return nullptr;
        // The hook finds the view through this property; destroySettingsFields removes it before
        // destroying the field.
        SetPropW(field, L"zelView", this);
        if (fieldEditProc != nullptr)
            SetWindowLongPtrW(field, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SettingsFieldHook::proc));
        SendMessageW(field, WM_SETFONT, reinterpret_cast<WPARAM>(uiFont(13, false)), TRUE);
        return field;
    };
    // The key field always opens empty and masked; the URL and model fields open with the stored
    // values or their defaults.
    keyField_ = makeField(kKeyFieldId, 148, ES_PASSWORD, "");
    urlField_ = makeField(kUrlFieldId, 222, 0, baseUrl);
    modelField_ = makeField(kModelFieldId, 324, 0, model);
    openMcpSettings(settings);
    setKeyFieldCue();
    if (keyField_ != nullptr) SetFocus(keyField_);
    logLine("ui: settings opened");
    invalidateAll();
}

// What the key field says about the stored key; its cue banner, and also
// painted beside the field's label, since an EDIT control without visual
// styles shows no cue.
static std::string keyNote(int storedKey) {
    // Gives no text when nothing is stored; 1 reads as a kept key and 2 as an unreadable one.
    return storedKey == 0 ? "" : uiText(storedKey == 1 ? "api_key_stored" : "api_key_unreadable");
}

// With no key stored, the cue is the key placeholder; otherwise it is the stored or unreadable
// note.
void AnalyzerView::setKeyFieldCue() { setEditCue(keyField_, storedKey_ == 0 ? kKeyPlaceholder : keyNote(storedKey_)); }

// Re-reads the file so that settings the panel does not show are kept, then writes every panel
// value into it. A key that cannot be encrypted stops the save before anything is written, and a
// failed write keeps the panel open with an error. Empty URL or model fields keep the stored
// values. Only after a successful write are the language and plug-in process default applied,
// every live view refreshed, the session restarted and the MCP settings applied.
void AnalyzerView::saveSettings() {
    if (!settingsOpen_) return;
    std::string key = fieldText(keyField_);
    const std::string baseUrl = fieldText(urlField_);
    const std::string model = fieldText(modelField_);
    const std::string path = uiSettingsPath();
    SettingsFile settings;
    settings.readSettingsFile(path);
    // An empty key field keeps the stored key, readable or not: the field
    // never shows it, so empty means "not touched".
    if (!key.empty()) {
        const bool encrypted = settings.setProtectedSetting(kSettingApiKey, key);
        // The plain key is zeroed right after the encryption attempt, whether it succeeded or not.
        wipe(key);
        if (!encrypted) {
            logLine("ui: settings not saved: the API key could not be encrypted");
            settingsError_ = uiText("api_key_not_saved");
            invalidateAll();
            return;
        }
    }
    if (!baseUrl.empty()) settings.setSettingValue(kSettingBaseUrl, baseUrl);
    if (!model.empty()) settings.setSettingValue(kSettingModel, model);
    settings.setSettingValue(kSettingReasoningEffort, kEffortValues[settingsEffort_]);
    settings.setSettingValue(kSettingProtocol, settingsAnthropic_ ? kAnthropicProtocol : kOpenAiProtocol);
    settings.setSettingValue(kSettingLanguage, settingsEnglish_ ? "en" : "zh");
    settings.setSettingValue(kSettingMemoryScope, settingsProjectMemory_ ? "project" : "global");
    saveMcpSettings(settings);
    const auto pluginProcess = static_cast<IsolationDefault>(settingsPluginProcess_);
    settings.setSettingValue(kSettingPluginProcess, isolationDefaultName(pluginProcess));
    if (!settings.writeSettingsFile()) {
        // The panel stays open with what was entered, so nothing is lost.
        logLine("ui: settings not saved: the file could not be written");
        settingsError_ = uiText("settings_not_saved");
        invalidateAll();
        return;
    }
    logLinef("ui: settings saved protocol=%s language=%s", settingsAnthropic_ ? kAnthropicProtocol : kOpenAiProtocol,
             settingsEnglish_ ? "en" : "zh");
    setUiLanguageEnglish(settingsEnglish_);
    setIsolationDefault(pluginProcess);
    // The switch is process-wide: every open editor shows the new language at once.
    for (AnalyzerView* view : liveViewList()) view->refreshLanguage();
    AssistantSession::instance().start(path);
    applyMcpSettings(settings);  // a new port moves a running endpoint
    closeSettings();
}

// Resets the prompt box cue in the current language and records that language in cueLanguage_,
// which the debug state reports; the key cue is reset too while the panel is open.
void AnalyzerView::refreshLanguage() {
    if (window_ == nullptr) return;
    if (promptBox_ != nullptr) {
        setEditCue(promptBox_, uiText("prompt"));
        cueLanguage_ = uiLanguageEnglish() ? "en" : "zh";
    }
    if (settingsOpen_) setKeyFieldCue();
    invalidateAll();
}

// Covers the MCP port field as well. Each handle is set to null, so a second call or a later check
// finds nothing to destroy.
void AnalyzerView::destroySettingsFields() {
    for (HWND__** field : {&keyField_, &urlField_, &modelField_, &mcpPortField_}) {
        if (*field == nullptr) continue;
        RemovePropW(*field, L"zelView");
        DestroyWindow(*field);
        *field = nullptr;
    }
}

// Writes nothing. Cancel, Escape, the close mark and a click outside the panel all end here, and
// values changed in the panel are not saved.
void AnalyzerView::closeSettings() {
    destroySettingsFields();
    settingsOpen_ = false;
    // The focused field is gone: keys go to the view again (F12, Delete, Escape).
    if (window_ != nullptr && GetFocus() == nullptr) SetFocus(window_);
    updatePromptVisibility();
    invalidateAll();
}

// Darkens the whole view with black at alpha 150 and draws the panel frame inside a PaintSession
// scope. Provider and model buttons are highlighted from the fields' live text. A provider shows
// as chosen only when the URL field equals its base URL and its protocol matches
// settingsAnthropic_, so typing a URL moves the highlight on the next paint.
void AnalyzerView::paintSettings(HDC dc) {
    {
        PaintSession aa(dc);
        aaPolygon(dc, {{0, 0}, {kViewWidth, 0}, {kViewWidth, kViewHeight}, {0, kViewHeight}}, argb(RGB(0, 0, 0), 150), 0,
                  0);
        roundRect(dc, kLeft, kTop, kRight, kBottom, 14, kPanelLarge, kBorder);
    }
    drawText(dc, uiFont(14, true), 332, 88, uiText("settings"), kBright);
    drawText(dc, uiFont(12, true), 842, 86, "x", kDim);

    auto frame = [&](int top, const char* key) {
        label(dc, 332, top - 19, key);
        roundRect(dc, 332, top, 848, top + 32, 6, kPanel, kBorder);
    };
    frame(144, "api_key");
    if (storedKey_ != 0) {
        // The note starts 14 pixels after the label's measured width, in the accent colour for a
        // stored key and in red for an unreadable one.
        const int x = 332 + measureText(dc, uiFont(10, true), uiText("api_key")) + 14;
        drawText(dc, uiFont(10, false), x, 125, keyNote(storedKey_), storedKey_ == 1 ? kAccent : RGB(216, 138, 138));
    }
    drawText(dc, uiFont(9, false), 332, 180, uiText("api_key_hint"), kDim);
    frame(218, "base_url");
    frame(320, "model");

    const std::string baseUrl = fieldText(urlField_);
    const std::string model = fieldText(modelField_);
    for (int i = 0; i < 3; ++i) {
        const ChatPreset& preset = kChatPresets[i];
        const bool selected = baseUrl == preset.baseUrl && settingsAnthropic_ == (std::strcmp(preset.protocol, kAnthropicProtocol) == 0);
        choiceButton(dc, kProviderX[i], kProviderY, kProviderX[i] + kProviderW, kProviderY + kProviderH, preset.label,
                     selected);
    }
    for (int i = 0; i < 8; ++i) {
        const int x = kChipX[i % 4], y = kChipY[i / 4];
        choiceButton(dc, x, y, x + kChipW, y + kChipH, kModelShortcuts[i], model == kModelShortcuts[i]);
    }
    label(dc, 332, 432, "reasoning");
    for (int i = 0; i < 5; ++i)
        choiceButton(dc, kEffortX[i], kEffortY, kEffortX[i] + kEffortW, kEffortY + kEffortH, uiText(kEffortKeys[i]),
                     settingsEffort_ == i);
    label(dc, 332, 494, "language");
    choiceButton(dc, 332, 514, 450, 544, uiText("lang_zh"), !settingsEnglish_);
    choiceButton(dc, 460, 514, 566, 544, uiText("lang_en"), settingsEnglish_);
    label(dc, 332, 554, "memory_scope");
    choiceButton(dc, 332, 574, 452, 604, uiText("memory_global"), !settingsProjectMemory_);
    choiceButton(dc, 460, 574, 580, 604, uiText("memory_project"), settingsProjectMemory_);
    // Which plug-ins new nodes run in processes of their own.
    label(dc, 600, 494, "isolation_label");
    for (int i = 0; i < 3; ++i)
        choiceButton(dc, kProcessX[i], kProcessY, kProcessX[i] + kProcessW, kProcessY + kProcessH, uiText(kProcessKeys[i]),
                     settingsPluginProcess_ == i);

    paintMcpSettings(dc);
    // A failed save says why beside the buttons (the toast would be under the panel).
    if (!settingsError_.empty())
        drawText(dc, uiFont(10, false), 332, 649, fitText(dc, uiFont(10, false), settingsError_, 300), RGB(216, 138, 138));
    // The Cancel box at x 646 to 742 and the Save box at x 752 to 848 must match the rectangles
    // settingsClick tests.
    roundRect(dc, 646, 640, 742, 672, 6, kPanel, kBorder);
    HFONT font = uiFont(11, true);
    const std::string cancel = uiText("cancel"), save = uiText("save");
    drawText(dc, font, 646 + (96 - measureText(dc, font, cancel)) / 2, 648, cancel, kBright);
    roundRect(dc, 752, 640, 848, 672, 6, kAccent, kAccent);
    drawText(dc, font, 752 + (96 - measureText(dc, font, save)) / 2, 648, save, kDarkText);
}

// Returns false only when the panel is closed; while it is open, every click is taken, even one
// that hits nothing. A click outside the panel or on the close mark's corner (above y 116 and
// right of x 826) closes without saving. A provider button sets the protocol and the URL field
// text but leaves the model; a model chip sets only the model field.
bool AnalyzerView::settingsClick(int x, int y) {
    if (!settingsOpen_) return false;
    if (!inside(x, y, kLeft, kTop, kRight, kBottom) || (y < 116 && x > 826)) {
        closeSettings();
        return true;
    }
    for (int i = 0; i < 3; ++i) {
        if (!inside(x, y, kProviderX[i], kProviderY, kProviderX[i] + kProviderW, kProviderY + kProviderH)) continue;
        settingsAnthropic_ = std::strcmp(kChatPresets[i].protocol, kAnthropicProtocol) == 0;
        if (urlField_ != nullptr) SetWindowTextW(urlField_, widen(kChatPresets[i].baseUrl).c_str());
        invalidateAll();
        return true;
    }
    for (int i = 0; i < 8; ++i) {
        const int cx = kChipX[i % 4], cy = kChipY[i / 4];
        if (!inside(x, y, cx, cy, cx + kChipW, cy + kChipH)) continue;
        if (modelField_ != nullptr) SetWindowTextW(modelField_, widen(kModelShortcuts[i]).c_str());
        invalidateAll();
        return true;
    }
    for (int i = 0; i < 5; ++i) {
        if (!inside(x, y, kEffortX[i], kEffortY, kEffortX[i] + kEffortW, kEffortY + kEffortH)) continue;
        settingsEffort_ = i;
        invalidateAll();
        return true;
    }
    // An x of 460 or more chooses English; a click in the gap between 450 and 460 falls through
    // and is swallowed.
    if (y >= 514 && y < 544 && ((x >= 332 && x < 450) || (x >= 460 && x < 566))) {
        settingsEnglish_ = x >= 460;
        invalidateAll();
        return true;
    }
    for (int i = 0; i < 3; ++i) {
        if (!inside(x, y, kProcessX[i], kProcessY, kProcessX[i] + kProcessW, kProcessY + kProcessH)) continue;
        settingsPluginProcess_ = i;
        invalidateAll();
        return true;
    }
    if (y >= 574 && y < 604 && ((x >= 332 && x < 452) || (x >= 460 && x < 580))) {
        settingsProjectMemory_ = x >= 460;
        invalidateAll();
        return true;
    }
    if (mcpSettingsClick(x, y)) return true;
    if (inside(x, y, 646, 640, 742, 672)) {
        closeSettings();
        return true;
    }
    if (inside(x, y, 752, 640, 848, 672)) {
        saveSettings();
        return true;
    }
    return true;
}

bool AnalyzerView::settingsOpen() const { return settingsOpen_; }

// The panels' members of the view's diagnostic state, as the rest of a JSON
// object (without its opening brace). The key field's text is given only as
// its length.
std::string AnalyzerView::settingsDebugState() {
    // The panel's members are added only while it is open, with -1 for a field that does not
    // exist; the browser members are always added.
    JsonValue s = JsonValue::object();
    setMember(s, "ownTrack", ownTrack());
    setMember(s, "language", uiLanguageEnglish() ? "en" : "zh");
    setMember(s, "cueLanguage", cueLanguage_);
    setMember(s, "promptVisible", promptBox_ != nullptr && IsWindowVisible(promptBox_) != 0);
    setMember(s, "settingsOpen", settingsOpen_);
    if (settingsOpen_) {
        setMember(s, "keyChars", keyField_ != nullptr ? GetWindowTextLengthW(keyField_) : -1);
        setMember(s, "keyState", storedKey_);
        setMember(s, "keyNote", keyNote(storedKey_));
        setMember(s, "baseUrl", fieldText(urlField_));
        setMember(s, "model", fieldText(modelField_));
        setMember(s, "protocol", settingsAnthropic_ ? kAnthropicProtocol : kOpenAiProtocol);
        setMember(s, "effort", settingsEffort_);
        setMember(s, "panelLanguage", settingsEnglish_ ? "en" : "zh");
        setMember(s, "projectMemory", settingsProjectMemory_);
        setMember(s, "pluginProcess", isolationDefaultName(static_cast<IsolationDefault>(settingsPluginProcess_)));
        setMember(s, "settingsError", settingsError_);
        setMember(s, "mcpSwitch", settingsMcp_);
        setMember(s, "mcpPortField", mcpPortField_ != nullptr ? static_cast<int>(GetWindowTextLengthW(mcpPortField_)) : -1);
    }
    setMember(s, "browserOpen", browserOpen_);
    setMember(s, "browserScroll", browserScroll_);
    setMember(s, "browserCount", static_cast<int>(browserEntries_.size()));
    return writeJson(s).substr(1);
}

}  // namespace zel
