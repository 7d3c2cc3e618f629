// The plug-in's editor: the VST 3 view the controller hands to the host. It
// owns one fixed 1180 x 760 child window, paints everything itself into a
// back buffer and routes input to the graph canvas. UI thread only, except
// the reference count. Windows build.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mixer/edit_history.h"
#include "mixer/remote_edit.h"
#include "ui/canvas_geometry.h"
#include "ui/deferred_work.h"
#include "vst3host/catalogue.h"
#include "vst3/view.h"

struct HWND__;
struct HDC__;
struct HBITMAP__;

namespace zel {

struct InstanceContext;
class SettingsFile;
struct AiAction;
struct AiChoice;

constexpr int kViewWidth = 1180;
constexpr int kViewHeight = 760;
// The canvas shows through window rows 54..677, below the header and above
// the prompt bar.
constexpr int kCanvasTop = 54, kCanvasBottom = 678;

// The editor's own deferred work, posted to its window (WM_APP + n).
constexpr unsigned kRestoreMessage = 0x8000u + 97;
constexpr unsigned kReloadMessage = 0x8000u + 98;

// Whether view point (x, y) lies in the rectangle [left, right) x [top, bottom).
inline bool inside(int x, int y, int left, int top, int right, int bottom) {
    return x >= left && x < right && y >= top && y < bottom;
}

// The pointer shapes the editor shows (set on every WM_SETCURSOR and move).
enum class CursorShape { Arrow, Hand, SizeNS, SizeWE, SizeAll };

class AnalyzerView final : public vst3::IPlugView {
public:
    // Holds a counted reference on `owner` (the default context when null).
    explicit AnalyzerView(InstanceContext* owner);
    AnalyzerView(const AnalyzerView&) = delete;
    AnalyzerView& operator=(const AnalyzerView&) = delete;

    vst3::tresult VST3_API queryInterface(const char* iid, void** obj) override;
    vst3::uint32 VST3_API addRef() override;
    vst3::uint32 VST3_API release() override;
    vst3::tresult VST3_API isPlatformTypeSupported(vst3::FIDString type) override;
    vst3::tresult VST3_API attached(void* parent, vst3::FIDString type) override;
    vst3::tresult VST3_API removed() override;
    vst3::tresult VST3_API onWheel(float) override { return vst3::kNotImplemented; }
    vst3::tresult VST3_API onKeyDown(vst3::char16, vst3::int16, vst3::int16) override { return vst3::kNotImplemented; }
    vst3::tresult VST3_API onKeyUp(vst3::char16, vst3::int16, vst3::int16) override { return vst3::kNotImplemented; }
    vst3::tresult VST3_API getSize(vst3::ViewRect* size) override;
    vst3::tresult VST3_API onSize(vst3::ViewRect* newSize) override;
    vst3::tresult VST3_API onFocus(vst3::TBool) override { return vst3::kResultOk; }
    vst3::tresult VST3_API setFrame(vst3::IPlugFrame* frame) override;
    vst3::tresult VST3_API canResize() override { return vst3::kResultFalse; }
    vst3::tresult VST3_API checkSizeConstraint(vst3::ViewRect* rect) override;

    // The view attached last (null when it is gone); for the diagnostic exports.
    static AnalyzerView* current();
    // Live views (attached or not) and how many windows of the class exist.
    static int liveViews();

    HWND__* window() const { return window_; }
    InstanceContext* owner() const { return owner_; }

    // Diagnostic operations, UI thread.
    std::string debugState();
    bool bandPoint(int track, int item, int& x, int& y);
    int requestNodeEditor(int index);
    void setViewMode(int mode);
    int tidyFromOutside();

    // The window procedure's entry (public for the window class).
    std::intptr_t handleMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

    // Counts of paints done (full and partial), for tests and the benchmark.
    std::uint64_t paintCount() const { return paints_; }
    // Paints the whole frame into `dc` (benchmark and WM_PRINT).
    void paintAll(HDC__* dc);
    // WM_PRINT: the whole frame as the screen gets it (painted on the back
    // buffer, then copied to `dc`); false before the first paint made it.
    bool printFrame(HDC__* dc);

    // Canvas operations (see canvas_*.cpp).
    bool applyEdit(int track, RemoteEdit edit);
    void saveLayout(int index, int port);
    void tidyCanvas();
    void tidyOwnBand();

private:
    ~AnalyzerView();

    // ---- shell ----
    // Kills the timers and forgets the window, the fields and the back buffer;
    // destroys the window unless it is already being destroyed.
    void destroyWindow(bool destroy = true);
    // The host destroyed our window (with its own) before calling removed().
    void windowDestroyed();
    void closeNodeEditors();
    void paintRect(HDC__* windowDc, int left, int top, int right, int bottom);
    void invalidateAll();
    void invalidateRect(int left, int top, int right, int bottom);
    void markDirty(int left, int top, int right, int bottom);
    void flushDirty();
    void onTimer(std::uintptr_t id);
    void levelTick();
    void startAnimationTimer(int ms);
    void showToast(const std::string& text);
    void tellCrashMemory();
    // The prompt box is a child window: it is hidden while a panel covers the prompt bar.
    void updatePromptVisibility();
    void setStatus(const std::string& text);
    void becomeCurrent();
    void cancelInteraction();
    void makeCurrentTransform();

    // ---- frame ----
    void paintFrame(HDC__* dc);

    // ---- mouse routing (mouse_routing.cpp) ----
    // What is on top at a window point, in paint order from the top: the
    // panels first, the canvas (only within the area it shows) or the mixer last.
    enum class Layer { None, Settings, Header, Browser, Instruments, Choice, Answer, Task, Toolbar, Prompt, Canvas, Mixer };
    Layer layerAt(int x, int y) const;
    // The left-button dispatcher: the layer on top takes the press.
    void clickAt(int x, int y);
    void rightClickAt(int x, int y);
    void mouseMoveAt(int x, int y);
    void wheelAt(int x, int y, int delta);
    void mouseUpAt(int x, int y);
    // Capture lost mid-press (another window took it, or WM_CANCELMODE): the
    // press ends as a release at the last position.
    void finishPress();
    CursorShape cursorAt(int x, int y);
    // Sets the cursor for the last mouse position.
    void applyCursor();

    // ---- panels: header, mixer strips, instruments (panel_header.cpp, panel_mixer.cpp, panel_instruments.cpp) ----
    void paintHeader(HDC__* dc);
    bool headerLinkClick(int x, int y);
    bool gearClick(int x, int y);
    bool modeButtonClick(int x, int y);
    void paintMixer(HDC__* dc);
    bool mixerMouseDown(int x, int y);
    void mixerMouseMove(int x, int y);
    void mixerMouseUp(int x, int y);
    void paintInstruments(HDC__* dc);
    void toggleInstruments();
    void headerMouseMove(int x, int y);
    void requestDeferredWork();  // posts WM_APP + 97 / 98 when the wanted work changes
    void invalidateStrip(int strip);
    void enterChannel(int channel);
    bool mixerLevelTick();   // level timer in mixer mode; true when a strip meter moved (marked dirty)
    void instrumentsTick();  // level timer: repaint the readout when a new report came
    std::string panelsDebugJson();

    // ---- panels: assistant prompt, task, answer, choice (panel_prompt.cpp, panel_choice.cpp) ----
    void paintPromptBar(HDC__* dc);
    void paintTaskIndicator(HDC__* dc);
    void paintAnswerPanel(HDC__* dc);
    void paintSubmitFlight(HDC__* dc);
    void paintChoicePicker(HDC__* dc);
    bool answerPanelClick(int x, int y);
    bool sendClick(int x, int y);
    bool clearMemoryClick(int x, int y);
    bool choiceClick(int x, int y);
    bool choiceCovers(int x, int y) const;  // the picker's panel is shown at the point
    bool answerCovers(int x, int y) const;  // the answer panel (or a toast) is shown at the point
    bool choiceHovered() const { return choiceHover_ >= 0; }
    void choiceMouseMove(int x, int y);
    void showChoice();
    // Submit flight, spinner and picker fade: the timer interval they need
    // (15 ms while something moves, 40 ms for the spinner alone), 0 when idle.
    int panelTick();
    void submitPrompt();
    void pollTask();
    void setAnswer(const std::string& text, bool error);
    void stopTask();
    void hideChoice();
    bool choiceTick();  // the picker's fade; true while it still moves

    // ---- panels: settings, toolbar, module browser (panel_settings.cpp, panel_browser.cpp) ----
    void openSettings();
    void saveSettings();
    void closeSettings();
    void paintSettings(HDC__* dc);
    bool settingsClick(int x, int y);
    bool settingsOpen() const;
    bool toolbarClick(int x, int y);
    static bool toolbarCovers(int x, int y);
    void openBrowser();
    void paintBrowser(HDC__* dc);
    bool browserClick(int x, int y);
    bool browserWheel(int delta);
    bool browserOpen() const;
    void closeBrowser();
    void insertBrowserEntry(const vst3host::CatalogueEntry& entry);
    void destroySettingsFields();
    // The MCP row of the settings panel (panel_settings_mcp.cpp).
    void openMcpSettings(const SettingsFile& settings);
    void paintMcpSettings(HDC__* dc);
    bool mcpSettingsClick(int x, int y);
    void saveMcpSettings(SettingsFile& settings);
    void toggleMcpServer();
    void copyMcpConfig();
    void refreshLanguage();           // the prompt's cue banner and a full repaint, after a language switch
    void setKeyFieldCue();
    std::string settingsDebugState();  // the panels' members of debugState()
    // Every live view (attached or not), for a language switch that reaches them all.
    static std::vector<AnalyzerView*> liveViewList();
    friend struct SettingsFieldHook;

    // ---- canvas ----
    std::vector<CanvasBand> buildBands();
    const CanvasBand* bandOfTrack(const std::vector<CanvasBand>& bands, int track) const;
    int ownTrack() const;
    CanvasPoint viewNode(int index) const;
    void paintCanvas(HDC__* dc);
    // The canvas on the back buffer `dc` (clipped to the canvas): copied from
    // the cached picture when the canvas would draw the same again, else
    // painted into the cache first.
    void paintCanvasCached(HDC__* dc);
    void paintBand(HDC__* dc, const CanvasBand& band);
    void paintPopup(HDC__* dc);
    void paintMenu(HDC__* dc);
    void canvasMouseDown(int x, int y);
    void canvasMouseMove(int x, int y);
    void canvasMouseUp(int x, int y);
    void canvasRightDown(int x, int y);
    void canvasWheel(int x, int y, int delta);
    void canvasKey(unsigned key);
    void runMenuRow(int row);

    // ---- undo and redo (edit_history_ui.cpp) ----
    enum class MenuItem { None, Params, Bypass, Remove, Undo, Redo, Isolate, Restart };
    // The step an edit of the own track is named by (its kind and node).
    StepName stepNameOf(const RemoteEdit& edit);
    // A press on the canvas, toolbar or mixer is one step from press to release.
    void beginPressStep();
    void endPressStep();
    // Undoes (redoes) the newest step and shows the rack again; false when
    // there is none or a press is in progress.
    bool undoRedo(bool redo);
    // Ctrl+Z, Ctrl+Shift+Z, Ctrl+Y; true when the key was one of them.
    bool historyKey(unsigned key);
    MenuItem menuItem(int row) const;
    int menuRows() const;
    int menuWidth() const;
    int menuHeight() const;
    int menuRowAt(int x, int y) const;  // -1 outside the open menu
    bool menuRowAvailable(int row);
    std::string menuRowText(int row);
    void openMenu(int track, int node, int x, int y);  // node -1: the canvas menu
    // "Undo these changes" after a task that changed the rack.
    bool taskUndoShown();
    void noteTaskStep();
    void paintTaskUndo(HDC__* dc);
    bool taskUndoClick(int x, int y);
    void openPopup(int track, int node);
    void loadParamRows();
    void openEditorOf(int track, int node);
    const CanvasBand* bandBelow(const std::vector<CanvasBand>& bands, int worldY) const;
    CursorShape canvasCursor(int x, int y);
    CursorShape mixerCursor(int x, int y) const;
    bool canvasPressActive() const;  // a node, port-node, cable or value drag runs
    // The parameter popup's rectangle on screen; false when it is not shown.
    bool popupRect(int& x, int& y, int& width, int& height);

    // ---- layout and assistant actions ----
    void applyStoredPositions();
    void restoreFromRack(bool construction);
    void tidyTick();
    void startAiAction();
    void aiTick();
    void executeAiAction();
    void paintAiOverlay(HDC__* dc);
    bool animating() const;

    // ---- COM and windows ----
    std::atomic<vst3::uint32> refs_{1};
    vst3::IPlugFrame* frame_ = nullptr;  // stored, not counted, never used for resizing
    HWND__* parent_ = nullptr;
    HWND__* window_ = nullptr;
    HWND__* promptBox_ = nullptr;
    InstanceContext* owner_ = nullptr;  // counted

    // ---- paint ----
    HDC__* memDc_ = nullptr;
    HBITMAP__* bitmap_ = nullptr;
    void* oldBitmap_ = nullptr;
    // The canvas as last painted (same size and places as the back buffer)
    // and the fingerprint of what was drawn there; 0 when it holds nothing.
    HDC__* canvasDc_ = nullptr;
    HBITMAP__* canvasBitmap_ = nullptr;
    void* canvasOldBitmap_ = nullptr;
    std::uint64_t canvasKey_ = 0;
    std::uint64_t canvasLastKey_ = 0;  // what the last canvas paint drew
    bool canvasChanging_ = false;      // that differed from the one before
    std::vector<std::array<int, 4>> dirty_;
    std::uint64_t paints_ = 0;
    int paintedNodes_ = 0;  // nodes drawn by the last canvas paint (profiling)
    bool timer2Running_ = false;
    int timer2Ms_ = 0;

    // ---- mode and canvas view ----
    int view_ = 0;
    int shownView_ = 0;
    CanvasTransform xf_;
    std::array<CanvasPoint, kMaxBandNodes> nodePos_{};
    CanvasPoint masterIn_{32, 100};
    CanvasPoint masterOut_{1016, 100};
    std::array<std::optional<int>, 8> anchors_{};
    std::uint64_t lastGeneration_ = ~std::uint64_t(0);

    // ---- toast and status ----
    std::string toast_;
    std::vector<std::string> toastLines_;
    std::uint64_t toastExpiry_ = 0;
    std::string status_;

    // ---- meters ----
    std::array<float, kMaxBandNodes> nodeLevel_{};

    // ---- interaction ----
    int selTrack_ = -1;  // -1 own track
    int selNode_ = -1;
    int selCableTrack_ = -1;
    int selCable_ = -1;
    struct NodeDrag {
        int kind = 0;  // 0 none, 1 own node, 2 own input, 3 own output, 4 other node, 5 other input, 6 other output
        int track = -1;
        int index = -1;
        int grabX = 0, grabY = 0;
        int startX = 0, startY = 0;
        int previewX = 0, previewY = 0;
    } drag_;
    bool moved_ = false;
    struct CableDrag {
        bool active = false;
        int track = -1;
        CanvasPort start;
        bool hasTarget = false;
        CanvasPort target;
        int mouseX = 0, mouseY = 0;  // screen
    } cable_;
    struct ContextMenu {
        bool open = false;
        int track = -1, node = -1, x = 0, y = 0, hover = -1;
        bool plugin = false;    // the node hosts a plug-in
        bool isolated = false;  // ... in a process of its own
    } menu_;
    struct ParamRow {
        std::uint32_t id = 0;
        std::string name;
        std::string value;
        double normalized = 0.0;
    };
    struct ParamPopup {
        bool open = false;
        int track = -1, node = -1;
        std::vector<ParamRow> rows;
        int dragRow = -1;
        int dragStartY = 0;
        double dragStartValue = 0.0;
    } popup_;
    std::uint32_t lastPressTick_ = 0;
    int lastPressTrack_ = -2, lastPressNode_ = -1;
    bool doubleClick_ = false;
    bool panning_ = false;
    int panStartMouseX_ = 0, panStartMouseY_ = 0, panStartX_ = 0, panStartY_ = 0;
    bool paramChanged_ = false;  // a value drag changed something: saved on release
    bool pressStep_ = false;     // a press opened a step of the history
    bool ctrlDown_ = false, shiftDown_ = false;  // modifiers seen as key messages
    Layer pressLayer_ = Layer::None;  // what took the left press now held
    int lastMouseX_ = -1, lastMouseY_ = -1;  // the last mouse position seen (window pixels)
    std::uint64_t editorRequestTick_ = 0;
    int editorRequestNode_ = -1;

    // ---- tidy animations ----
    struct BandAnimation {
        bool active = false;
        std::uint64_t start = 0;
        std::vector<CanvasPoint> fromNodes, toNodes;
        CanvasPoint fromIn, toIn, fromOut, toOut;
        double fromZoom = 1, toZoom = 1;
        int fromPanX = 0, toPanX = 0, fromPanY = 0, toPanY = 0;
    };
    BandAnimation tidy_;
    std::array<BandAnimation, 8> otherTidy_{};

    // ---- assistant action ----
    std::shared_ptr<AiAction> action_;
    std::uint64_t actionStart_ = 0;
    double actionDuration_ = 800;
    double actionProgress_ = 0;
    double cursorX_ = 0, cursorY_ = 0;  // world
    CanvasPoint actionStartPoint_, actionWaypoint_, actionTarget_;
    bool graphChanged_ = false;

    // ---- panel state: header, mixer, instruments ----
    bool instrumentsVisible_ = false;
    std::uint64_t instrumentsGeneration_ = 0;
    std::vector<std::string> instrumentsShown_;  // the readout's lines at the last paint
    std::array<int, 4> linkRect_{};              // the web address, recomputed at every paint
    bool linkHover_ = false;
    DeferredWorkGate deferredGate_;
    std::uint64_t deferredPosts_ = 0;
    int selectedStrip_ = 0;
    struct MixerDrag {
        int kind = 0;  // 0 none, 1 gain, 2 pan
        int strip = -1;
    } mixDrag_;
    std::array<float, 8> mixInLevel_{-999, -999, -999, -999, -999, -999, -999, -999};  // dB shown; -999 none yet
    std::array<float, 8> mixOutLevel_{-999, -999, -999, -999, -999, -999, -999, -999};

    // ---- panel state: assistant prompt, task, answer, choice ----
    int taskState_ = 0;  // 0 none, 1 running, 2 done, 3 failed
    std::string taskTitle_;
    std::size_t taskTranscriptStart_ = 0;
    std::uint64_t undoIdAtSubmit_ = 0;  // the newest step's id when the prompt was sent
    std::uint64_t taskUndoId_ = 0;      // the step the finished task recorded, 0 none
    std::string answer_;
    std::vector<std::string> answerLines_;
    bool answerError_ = false;
    std::string flightText_;
    std::uint64_t flightStart_ = 0;  // 0 when no submit flight runs
    double spinnerPhase_ = 0.0;
    std::shared_ptr<AiChoice> choice_;  // the picker's question while shown or fading out
    double choiceFade_ = 0.0;
    bool choiceClosing_ = false;
    int choiceHover_ = -1;
    std::uint64_t choiceTick_ = 0;

    // ---- panel state: settings and module browser ----
    bool settingsOpen_ = false;
    bool browserOpen_ = false;
    HWND__* keyField_ = nullptr;
    HWND__* urlField_ = nullptr;
    HWND__* modelField_ = nullptr;
    bool settingsAnthropic_ = false;
    int settingsEffort_ = 0;  // 0 default, 1 low, 2 medium, 3 high, 4 max
    bool settingsEnglish_ = true;
    bool settingsProjectMemory_ = false;
    int settingsPluginProcess_ = 1;  // IsolationDefault: 0 never, 1 crashed before, 2 always
    int storedKey_ = 0;  // 0 none, 1 stored, 2 stored but cannot be decrypted
    std::string settingsError_;  // why the last save failed, shown in the panel
    HWND__* mcpPortField_ = nullptr;
    bool settingsMcp_ = false;  // the MCP switch as shown
    bool mcpCopied_ = false;    // the client configuration was copied since the panel opened
    std::string cueLanguage_;  // "en" or "zh": the language of the prompt cue set at the last switch
    int browserScroll_ = 0;
    bool browserBuilt_ = false;
    std::vector<vst3host::CatalogueEntry> browserEntries_;
};

}  // namespace zel
