/*
 * Implements the editor command. It loads the module's effect class on one or more stereo tracks,
 * opens the first track's editor view in a host window, and plays a script of input, capture and
 * diagnostic commands against it. Meanwhile a separate thread processes sine tones through every
 * track. The main thread pumps messages between script steps and shares only atomics with the
 * audio thread: stop, audio on/off, the gain check and the counters. The settings path and APPDATA
 * are redirected through environment variables before the module loads. Teardown stops the audio
 * first, then closes the views and windows, then releases the instances, the host and the module.
 */
#include "tools/zelhost/editor_run.h"

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>

#include "base/file_io.h"
#include "base/json.h"
#include "tools/zelhost/editor_script.h"
#include "tools/zelhost/factory_info.h"
#include "tools/zelhost/host_objects.h"
#include "tools/zelhost/plugin_instance.h"
#include "tools/zelhost/plugin_module.h"

namespace zelhost {
namespace {

// Every track processes blocks of 256 frames at 48 kHz, and each host window's client area is 1180
// by 760.
constexpr int kBlock = 256;
constexpr double kRate = 48000.0;
constexpr int kClientW = 1180;
constexpr int kClientH = 760;

// Dispatches every queued message without blocking; posted input reaches the editor only when a
// pump runs.
void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Keeps dispatching for at least `ms` milliseconds, waking at most every 5 ms or on new input. A
// negative value counts as 0, which still pumps once inside the loop and once after it.
void pumpFor(int ms) {
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(std::max(ms, 0));
    do {
        pump();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    } while (GetTickCount64() < end);
    pump();
}

LRESULT CALLBACK hostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) return 0;  // the script decides when the editor closes
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// One track: its instance and its audio buffers.
struct EditorTrack {
    // Each track owns its instance. The buffers are sized to one block in runEditor and `in`/`out`
    // point into them, so the vectors must not be resized after that.
    std::unique_ptr<PluginInstance> instance;
    std::vector<float> inL, inR, outL, outR;
    float* in[2] = {};
    float* out[2] = {};
};

// Fills both inputs with a sine of amplitude 0.25, the right channel at 0.8 of the left, and
// processes one block. The frequency grows with index plus one, so track 1's phase advances twice
// as fast as track 0's. The context carries only the play state, the rate and the project time.
bool processTrack(EditorTrack& t, std::int64_t position, double phaseStep, int index) {
    for (int i = 0; i < kBlock; ++i) {
        const double s = 0.25 * std::sin(phaseStep * static_cast<double>(position + i) * (1 + index));
        t.inL[static_cast<size_t>(i)] = static_cast<float>(s);
        t.inR[static_cast<size_t>(i)] = static_cast<float>(s * 0.8);
    }
    vst3::AudioBusBuffers inBus{}, outBus{};
    inBus.numChannels = outBus.numChannels = 2;
    inBus.channelBuffers32 = t.in;
    outBus.channelBuffers32 = t.out;
    vst3::ProcessContext context{};
    context.state = vst3::ProcessContext::kPlaying;
    context.sampleRate = kRate;
    context.projectTimeSamples = position;
    vst3::ProcessData data{};
    data.processMode = vst3::kRealtime;
    data.symbolicSampleSize = vst3::kSample32;
    data.numSamples = kBlock;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    data.processContext = &context;
    return t.instance->processor()->process(&data) == vst3::kResultOk;
}

// Declared ahead because both capture helpers below call it before its definition.
bool saveBitmapPng(HBITMAP bitmap, const std::string& path, std::string& error);

// Renders the window into an off-screen bitmap of its client size through WM_PRINT, so the image
// is what the window paints even when something covers it.
bool savePng(HWND window, const std::string& path, std::string& error) {
    RECT r{};
    GetClientRect(window, &r);
    const int w = r.right, h = r.bottom;
    HDC windowDc = GetDC(window);
    HDC memDc = CreateCompatibleDC(windowDc);
    HBITMAP bitmap = CreateCompatibleBitmap(windowDc, w, h);
    HGDIOBJ old = SelectObject(memDc, bitmap);
    // The window's own painting into our DC, children included.
    SendMessageW(window, WM_PRINT, reinterpret_cast<WPARAM>(memDc),
                 PRF_CLIENT | PRF_CHILDREN | PRF_NONCLIENT | PRF_ERASEBKGND);
    // The bitmap is deselected from the memory DC before GDI+ reads it; the GDI objects are freed
    // afterwards in reverse order.
    SelectObject(memDc, old);
    const bool ok = saveBitmapPng(bitmap, path, error);
    DeleteObject(bitmap);
    DeleteDC(memDc);
    ReleaseDC(window, windowDc);
    return ok;
}

// What the screen shows of the window's client area (not what it would paint).
bool saveScreenPng(HWND window, const std::string& path, std::string& error) {
    RECT r{};
    GetClientRect(window, &r);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    HDC screen = GetDC(nullptr);
    HDC memDc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, r.right, r.bottom);
    HGDIOBJ old = SelectObject(memDc, bitmap);
    // Copies the screen pixels at the client origin, so anything overlapping the window shows up
    // in the image.
    BitBlt(memDc, 0, 0, r.right, r.bottom, screen, origin.x, origin.y, SRCCOPY);
    SelectObject(memDc, old);
    const bool ok = saveBitmapPng(bitmap, path, error);
    DeleteObject(bitmap);
    DeleteDC(memDc);
    ReleaseDC(nullptr, screen);
    return ok;
}

// Reads a single screen pixel at a client point of the window; the result depends on what is
// actually visible there.
COLORREF screenPixel(HWND window, int x, int y) {
    POINT p{x, y};
    ClientToScreen(window, &p);
    HDC screen = GetDC(nullptr);
    const COLORREF colour = GetPixel(screen, p.x, p.y);
    ReleaseDC(nullptr, screen);
    return colour;
}

bool saveBitmapPng(HBITMAP bitmap, const std::string& path, std::string& error) {
    bool ok = false;
    {
        // The GDI+ Bitmap lives in its own scope so it is destroyed before returning;
        // GdiplusStartup must already have run.
        Gdiplus::Bitmap image(bitmap, nullptr);
        CLSID png;
        // Save chooses its encoder from this CLSID.
        CLSIDFromString(L"{557CF406-1A04-11D3-9A73-0000F81EF32E}", &png);
        // The UTF-8 path is converted twice: once to learn the length, which includes the
        // terminator because -1 is passed, and then to fill the buffer.
        const int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
        std::wstring wide(static_cast<size_t>(n), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), n);
        ok = image.Save(wide.c_str(), &png, nullptr) == Gdiplus::Ok;
    }
    if (!ok) error = "could not save " + path;
    return ok;
}

// Base 0 accepts decimal, 0x hex and leading-0 octal; text without digits gives 0.
int toInt(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 0)); }

// The process's GDI and USER handle counts and this thread's window count, compared before and
// after the editor cycles.
struct Counts {
    DWORD gdi = 0, user = 0;
    int windows = 0;
};

// Counts a top-level window together with all of its descendants, since EnumChildWindows walks the
// whole subtree.
BOOL CALLBACK countWindow(HWND hwnd, LPARAM counter) {
    ++*reinterpret_cast<int*>(counter);
    EnumChildWindows(hwnd, [](HWND, LPARAM c) -> BOOL { ++*reinterpret_cast<int*>(c); return TRUE; }, counter);
    return TRUE;
}

// Editor view windows of this thread.
int viewWindows() {
    int count = 0;
    // Both the top-level windows and their descendants are matched against the editor view's class
    // name; a name longer than 63 characters would be cut and never match.
    EnumThreadWindows(GetCurrentThreadId(), [](HWND hwnd, LPARAM c) -> BOOL {
        auto visit = [](HWND w, LPARAM counter) -> BOOL {
            wchar_t cls[64] = {};
            GetClassNameW(w, cls, 64);
            if (lstrcmpW(cls, L"ZELAnalyzerViewWnd4") == 0) ++*reinterpret_cast<int*>(counter);
            return TRUE;
        };
        visit(hwnd, c);
        EnumChildWindows(hwnd, visit, c);
        return TRUE;
    }, reinterpret_cast<LPARAM>(&count));
    return count;
}

// Timer messages seen while pumping: those for a window that is gone or is
// an editor view, and thread timers (the controller's idle timer is one).
struct TimerCounts {
    int stray = 0;
    int thread = 0;
};

// Works like pumpFor but classifies each WM_TIMER before dispatching it. For a window that is
// gone, the class name read fails and leaves the buffer empty, so IsWindow decides. Unlike
// pumpFor, there is no extra pump after the wait.
TimerCounts pumpCountingTimers(int ms) {
    TimerCounts counts;
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(ms);
    do {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_TIMER && msg.hwnd == nullptr) {
                ++counts.thread;
            } else if (msg.message == WM_TIMER) {
                wchar_t cls[64] = {};
                GetClassNameW(msg.hwnd, cls, 64);
                if (!IsWindow(msg.hwnd) || lstrcmpW(cls, L"ZELAnalyzerViewWnd4") == 0) ++counts.stray;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    } while (GetTickCount64() < end);
    return counts;
}

// Maps a cursor handle back to a name by comparing it with the shared system cursors, which
// LoadCursor returns as the same handle each time. A null handle gives none and any other unknown
// handle gives other.
const char* cursorName(HCURSOR cursor) {
    static const struct {
        LPCWSTR id;
        const char* name;
    } shapes[] = {{IDC_ARROW, "arrow"},   {IDC_HAND, "hand"},   {IDC_SIZENS, "sizens"}, {IDC_SIZEWE, "sizewe"},
                  {IDC_SIZEALL, "sizeall"}, {IDC_CROSS, "cross"}, {IDC_IBEAM, "ibeam"}};
    for (const auto& s : shapes)
        if (LoadCursorW(nullptr, s.id) == cursor) return s.name;
    return cursor == nullptr ? "none" : "other";
}

// The log lives in the TEMP folder, falling back to the system temporary path when that variable
// is unset; a trailing backslash is added if missing.
std::string wireLogPath() {
    char temp[MAX_PATH] = {};
    if (GetEnvironmentVariableA("TEMP", temp, MAX_PATH) == 0) GetTempPathA(MAX_PATH, temp);
    std::string path(temp);
    if (!path.empty() && path.back() != '\\') path += '\\';
    return path + "zel_wire.log";
}

// Lines of this process in the wire log, after the first `from` bytes (what
// was there when the run started: Wine reuses process ids), that contain
// `text`; the last of them in `last`.
int wireLogCount(const std::string& text, size_t from, std::string& last) {
    std::string log;
    if (!zel::readFile(wireLogPath(), log)) return 0;
    // Lines are attributed to this process by a " p<pid> " marker. For example, pid 1234 matches "
    // p1234 ", and the spaces keep a line of pid 12345 from matching.
    const std::string mark = " p" + std::to_string(GetCurrentProcessId()) + " ";
    int count = 0;
    // `from` is clamped so that a log that shrank since the run began is read from its end and
    // counts nothing.
    size_t start = std::min(from, log.size());
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        if (line.find(mark) != std::string::npos && line.find(text) != std::string::npos) {
            ++count;
            last = line;
        }
        // A final line without a newline still counts, because `end` is set to the log's size.
        start = end + 1;
    }
    return count;
}

Counts resourceCounts() {
    Counts c;
    c.gdi = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    c.user = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
    EnumThreadWindows(GetCurrentThreadId(), countWindow, reinterpret_cast<LPARAM>(&c.windows));
    return c;
}

}  // namespace

const char* const kEditorUsage =
    "  zelhost editor BUNDLE [--tracks N] [--lang en|zh] [--screenshot FILE.png] [--script FILE] [--check-gain DB]\n"
    "                [--audio on|off]\n"
    "editor opens the module's editor in a host window while audio runs on its own thread, plays the script\n"
    "(wait MS | move|down|up|click|dblclick|rdown|mdown|mup X Y | wheel X Y DELTA | key VK | drag X1 Y1 X2 Y2 [STEPS]\n"
    " | screenshot FILE | print EXPORT [N] | call EXPORT ARGS... | bandpoint TRACK ITEM | reopen | resources\n"
    " | paints N | cycles N [drop] | stress MS | checkgain DB | windows CLASS | audio on|off | bench N\n"
    " | countpaints MS | capture | type X Y TEXT... | enter X Y | second TRACK | target 0|1 | setcursor | cancelmode\n"
    " | wirelog TEXT | opencycles N FILE.png | orphan) and saves a PNG of the\n"
    "editor's client area. type sets the text of the edit field at X Y (words joined by single spaces); enter\n"
    "presses Enter in it. second opens another editor, of track TRACK, in a second host window; target picks the\n"
    "editor that later commands and the final screenshot go to. setcursor posts WM_SETCURSOR and prints the cursor\n"
    "the editor set; cancelmode posts WM_CANCELMODE; wirelog prints how many of this run's wire-log lines contain\n"
    "TEXT, and the last of them; opencycles attaches, paints, removes and releases the editor N times in the host window (a screen\n"
    "capture of the first in FILE.png); orphan destroys a host window under an attached editor before removed().\n"
    "--check-gain verifies that every block of the first track comes out as input x gain.\n"
    "--audio off starts without audio blocks (the script's \"audio on\" starts them).\n";

// Every option takes exactly one value, so a lone option at the end fails with "needs a value"
// even if it is unknown. --tracks goes through toInt, so 0x4 means 4 and a non-number gives 0 and
// fails the 1..8 range.
bool parseEditorArgs(const std::vector<std::string>& args, EditorOptions& options, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (i + 1 >= args.size()) {
            error = a + " needs a value";
            return false;
        }
        const std::string& v = args[++i];
        if (a == "--tracks") {
            options.tracks = toInt(v);
            if (options.tracks < 1 || options.tracks > 8) {
                error = "--tracks must be 1..8";
                return false;
            }
        } else if (a == "--lang") {
            if (v != "en" && v != "zh") {
                error = "--lang takes en or zh";
                return false;
            }
            options.language = v;
        } else if (a == "--screenshot") {
            options.screenshot = v;
        } else if (a == "--appdata") {
            options.appData = v;
        } else if (a == "--script") {
            options.script = v;
        } else if (a == "--audio") {
            if (v != "on" && v != "off") {
                error = "--audio takes on or off";
                return false;
            }
            options.audio = v == "on";
        } else if (a == "--check-gain") {
            char* end = nullptr;
            // The gain must be a finite number with nothing after it. For example, -6 later
            // becomes a factor of 10^(-6/20), about 0.501.
            options.checkGainDb = std::strtod(v.c_str(), &end);
            if (end == v.c_str() || *end != '\0' || !std::isfinite(options.checkGainDb)) {
                error = "--check-gain needs a number of dB";
                return false;
            }
            options.checkGain = true;
        } else {
            error = "unknown option \"" + a + "\"";
            return false;
        }
    }
    return true;
}

int runEditor(const EditorOptions& options, std::string& summary, std::string& error) {
    // The script is read and parsed before any window or module exists, so a bad script fails
    // early.
    std::vector<ScriptCommand> commands;
    if (!options.script.empty()) {
        std::string text;
        if (!zel::readFile(options.script, text)) {
            error = "cannot read the script " + options.script;
            return 1;
        }
        if (!parseEditorScript(text, commands, error)) return 1;
    }
    if (!options.language.empty()) {
        // The editor reads its language from the settings file.
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        // The file is named after the process id and has a single language line. The variable is
        // set before module.open so that the module sees it when it loads.
        const std::string path = std::string(temp) + "zelhost_editor_" + std::to_string(GetCurrentProcessId()) + ".settings";
        const std::string text = "ui.language=" + options.language + "\n";
        zel::writeFileReplacing(path, text);
        SetEnvironmentVariableA("ZEL_SETTINGS_PATH", path.c_str());
    }
    {
        // A folder of its own for the rack and settings files of this run,
        // unless runs share one (--appdata).
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        // Process ids are reused quickly under Wine: the tick count makes the folder new.
        const std::string folder = !options.appData.empty()
                                       ? options.appData
                                       : std::string(temp) + "zelhost_editor_" + std::to_string(GetCurrentProcessId()) +
                                             "_" + std::to_string(GetTickCount64());
        // An existing folder, as with a shared --appdata, is used as it is. The printed path lets
        // a later run pass the same folder.
        CreateDirectoryA(folder.c_str(), nullptr);
        SetEnvironmentVariableA("APPDATA", folder.c_str());
        std::printf("appdata %s\n", folder.c_str());
    }
    // The log's current size becomes the offset that wirelog counts from, so lines written before
    // this run are skipped.
    size_t wireLogStart = 0;
    {
        std::string log;
        if (zel::readFile(wireLogPath(), log)) wireLogStart = log.size();
    }
    Gdiplus::GdiplusStartupInput gdiplusInput;
    ULONG_PTR gdiplusToken = 0;
    // GDI+ must be started before any PNG is saved; it is shut down as the very last step.
    Gdiplus::GdiplusStartup(&gdiplusToken, &gdiplusInput, nullptr);

    PluginModule module;
    if (!module.open(options.module, error)) return 1;
    auto* host = new HostApplication();
    int code = 1;
    // The tracks are built in order. The loop stops at the first failure with `error` set, and the
    // later checks on error.empty() then skip the window and the audio thread.
    std::vector<EditorTrack> tracks(static_cast<size_t>(options.tracks));
    vst3::PClassInfo info{};
    if (findClass(module.factory(), vst3::kVstAudioEffectClass, info) < 0) error = "the module has no audio effect class";
    for (size_t i = 0; error.empty() && i < tracks.size(); ++i) {
        EditorTrack& t = tracks[i];
        t.instance = std::make_unique<PluginInstance>(module.factory(), host);
        if (!t.instance->create(info.cid, false, error)) break;
        if (!t.instance->prepare({vst3::SpeakerArr::kStereo}, 1, kRate, kBlock, error)) break;
        // The buffers are sized to one block and their data pointers stored for processTrack; inR
        // and the outputs copy inL's zeros.
        t.inL.assign(kBlock, 0.0f);
        t.inR = t.outL = t.outR = t.inL;
        t.in[0] = t.inL.data();
        t.in[1] = t.inR.data();
        t.out[0] = t.outL.data();
        t.out[1] = t.outR.data();
    }
    HWND hostWindow = nullptr;
    vst3::IPlugView* view = nullptr;
    // Shared with the audio thread: stop ends it, audioOn pauses it, checking and checkGain drive
    // the gain test, and the counters feed the summary.
    std::atomic<bool> stop{false};
    std::atomic<long long> blocks{0}, mismatched{0}, checked{0}, processFailures{0};
    std::atomic<bool> checking{false};
    std::atomic<bool> audioOn{options.audio};
    std::atomic<float> checkGain{1.0f};
    std::thread audio;
    // Uses only the first track's controller. The host window keeps its fixed client size whatever
    // getSize reports.
    auto openView = [&]() -> bool {
        vst3::IEditController* controller = tracks.front().instance->controller();
        if (controller == nullptr) {
            error = "the plug-in has no controller";
            return false;
        }
        view = controller->createView(vst3::kEditorViewType);
        if (view == nullptr) {
            error = "createView gave no view";
            return false;
        }
        if (view->isPlatformTypeSupported(vst3::kPlatformTypeHWND) != vst3::kResultOk) {
            error = "the view does not support HWND";
            return false;
        }
        vst3::ViewRect size{};
        view->getSize(&size);
        const vst3::tresult attached = view->attached(hostWindow, vst3::kPlatformTypeHWND);
        if (attached != vst3::kResultOk) {
            error = "attached() returned " + std::to_string(attached);
            return false;
        }
        return true;
    };
    // With no view it does nothing, so teardown can call it after script commands that have
    // already closed the view.
    auto closeView = [&] {
        if (view == nullptr) return;
        view->removed();
        view->release();
        view = nullptr;
    };
    // A second editor (another track's) in a host window of its own, and which one the script drives.
    HWND secondHost = nullptr;
    vst3::IPlugView* secondView = nullptr;
    int targetEditor = 0;
    // Script input goes to the editor's child window inside the chosen host, not to the host
    // itself. Target 1 falls back to the main host while no second editor exists, and the result
    // is null if no editor window is found.
    auto editorWindow = [&] {
        HWND host = targetEditor == 1 && secondHost != nullptr ? secondHost : hostWindow;
        return FindWindowExW(host, nullptr, L"ZELAnalyzerViewWnd4", nullptr);
    };

    if (error.empty()) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = hostProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"ZelhostEditorHost";
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        // The class is registered once here; the second and orphan host windows reuse it by name.
        RegisterClassW(&wc);
        RECT r{0, 0, kClientW, kClientH};
        // AdjustWindowRect adds the frame so that the client area comes out at exactly 1180 by
        // 760.
        AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
        hostWindow = CreateWindowExW(0, wc.lpszClassName, L"zelhost editor", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0,
                                     r.right - r.left, r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
        ShowWindow(hostWindow, SW_SHOW);
        UpdateWindow(hostWindow);
        // The gain check is set before the thread starts, so the very first block is already
        // checked.
        checking = options.checkGain;
        checkGain = static_cast<float>(std::pow(10.0, options.checkGainDb / 20.0));
        audio = std::thread([&] {
            // The phase step of a 220 Hz sine at 48 kHz; track i plays (i+1) times that frequency.
            const double step = 2.0 * 3.14159265358979 * 220.0 / kRate;
            // A `continue` still runs the for-loop increment, so position keeps advancing by 256
            // while audio is off.
            for (std::int64_t position = 0; !stop.load(); position += kBlock) {
                if (!audioOn.load()) {
                    Sleep(5);
                    continue;
                }
                for (size_t i = 0; i < tracks.size(); ++i) {
                    if (!processTrack(tracks[i], position, step, static_cast<int>(i))) ++processFailures;
                    // Only track 0 is compared, sample by sample on both channels, with a
                    // tolerance of 1e-4; the inner loop stops at the first mismatch.
                    if (i == 0 && checking.load()) {
                        const float gain = checkGain.load();
                        ++checked;
                        bool same = true;
                        for (int k = 0; k < kBlock && same; ++k)
                            same = std::fabs(tracks[0].outL[static_cast<size_t>(k)] - tracks[0].inL[static_cast<size_t>(k)] * gain) <= 1e-4f &&
                                   std::fabs(tracks[0].outR[static_cast<size_t>(k)] - tracks[0].inR[static_cast<size_t>(k)] * gain) <= 1e-4f;
                        if (!same) ++mismatched;
                    }
                }
                ++blocks;
                Sleep(2);  // about real time for 256 frames at 48 kHz is 5.3 ms; faster keeps tests short
            }
        });
        // code becomes 0 only once the view is attached. Every script command checks code first,
        // so a failed open skips the whole script.
        if (openView()) code = 0;
        pumpFor(300);
    }
    using Text = const char* (*)();
    using TextAt = const char* (*)(int);
    // The target is looked up again for each command, so it follows reopen, second and target.
    for (const ScriptCommand& c : commands) {
        if (code != 0) break;
        HWND target = editorWindow();
        // Posts to the editor window and pumps for 15 ms so the message is handled before the next
        // step.
        auto post = [&](UINT message, WPARAM w, int x, int y) {
            PostMessageW(target, message, w, MAKELPARAM(x, y));
            pumpFor(15);
        };
        const std::vector<std::string>& a = c.args;
        if (c.name == "wait") {
            pumpFor(toInt(a[0]));
        } else if (c.name == "move") {
            post(WM_MOUSEMOVE, 0, toInt(a[0]), toInt(a[1]));
        } else if (c.name == "down") {
            post(WM_LBUTTONDOWN, MK_LBUTTON, toInt(a[0]), toInt(a[1]));
        } else if (c.name == "up") {
            post(WM_LBUTTONUP, 0, toInt(a[0]), toInt(a[1]));
        } else if (c.name == "click" || c.name == "dblclick") {
            for (int k = 0; k < (c.name == "click" ? 1 : 2); ++k) {
                post(WM_LBUTTONDOWN, MK_LBUTTON, toInt(a[0]), toInt(a[1]));
                post(WM_LBUTTONUP, 0, toInt(a[0]), toInt(a[1]));
            }
        } else if (c.name == "rdown") {
            post(WM_RBUTTONDOWN, MK_RBUTTON, toInt(a[0]), toInt(a[1]));
            post(WM_RBUTTONUP, 0, toInt(a[0]), toInt(a[1]));
        } else if (c.name == "mdown") {
            post(WM_MBUTTONDOWN, MK_MBUTTON, toInt(a[0]), toInt(a[1]));
        } else if (c.name == "mup") {
            post(WM_MBUTTONUP, 0, toInt(a[0]), toInt(a[1]));
        } else if (c.name == "wheel") {
            // WM_MOUSEWHEEL carries screen coordinates, so the client point is converted first;
            // the delta goes in the high word of wParam.
            POINT p{toInt(a[0]), toInt(a[1])};
            ClientToScreen(target, &p);
            PostMessageW(target, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<short>(toInt(a[2]))), MAKELPARAM(p.x, p.y));
            pumpFor(15);
        } else if (c.name == "type" || c.name == "enter") {
            // The edit field under the point (prompt box, settings fields).
            POINT p{toInt(a[0]), toInt(a[1])};
            // The field must be a visible child at that client point. Hitting nothing, or the
            // editor itself, fails the script.
            HWND field = ChildWindowFromPointEx(target, p, CWP_SKIPINVISIBLE);
            if (field == nullptr || field == target) {
                error = "script line " + std::to_string(c.line) + ": no field at " + a[0] + " " + a[1];
                code = 1;
                break;
            }
            if (c.name == "type") {
                std::string text;
                // The words after X and Y are joined with single spaces.
                for (size_t k = 2; k < a.size(); ++k) text += (k > 2 ? " " : "") + a[k];
                // The UTF-8 byte count plus one is always enough UTF-16 units, since no character
                // takes fewer bytes than units. n includes the terminator, which the resize drops.
                std::wstring wide(text.size() + 1, L'\0');
                const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
                wide.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
                SetWindowTextW(field, wide.c_str());
            } else {
                PostMessageW(field, WM_KEYDOWN, VK_RETURN, 0);
                // The key-up lParam sets the previous-state and transition bits with a repeat
                // count of 1, as a real release does.
                PostMessageW(field, WM_KEYUP, VK_RETURN, 0xC0000001);
            }
            pumpFor(15);
        } else if (c.name == "key") {
            post(WM_KEYDOWN, static_cast<WPARAM>(toInt(a[0])), 0, 0);
        } else if (c.name == "keyup") {
            post(WM_KEYUP, static_cast<WPARAM>(toInt(a[0])), 0, 0);
        } else if (c.name == "drag") {
            const int x0 = toInt(a[0]), y0 = toInt(a[1]), x1 = toInt(a[2]), y1 = toInt(a[3]);
            // The default is 8 intermediate moves, each interpolated with integer division. For
            // example, from x 100 to 200 in 8 steps, the first move lands at 112 and the last at
            // 200.
            const int steps = a.size() > 4 ? std::max(1, toInt(a[4])) : 8;
            post(WM_LBUTTONDOWN, MK_LBUTTON, x0, y0);
            for (int k = 1; k <= steps; ++k)
                post(WM_MOUSEMOVE, MK_LBUTTON, x0 + (x1 - x0) * k / steps, y0 + (y1 - y0) * k / steps);
            post(WM_LBUTTONUP, 0, x1, y1);
        } else if (c.name == "screenshot") {
            // The 50 ms pump lets pending paints finish before WM_PRINT renders the window.
            pumpFor(50);
            if (!savePng(target, a[0], error)) code = 1;
            std::printf("screenshot %s\n", a[0].c_str());
        } else if (c.name == "print") {
            // One argument calls a no-argument export that returns text; two arguments pass the
            // second as an int. A missing export prints null.
            if (a.size() == 1) {
                auto f = reinterpret_cast<Text>(module.symbol(a[0].c_str()));
                std::printf("%s %s\n", a[0].c_str(), f != nullptr ? f() : "null");
            } else {
                auto f = reinterpret_cast<TextAt>(module.symbol(a[0].c_str()));
                std::printf("%s %s\n", a[0].c_str(), f != nullptr ? f(toInt(a[1])) : "null");
            }
        } else if (c.name == "call") {
            void* symbol = module.symbol(a[0].c_str());
            long long result = 0;
            if (symbol == nullptr) {
                error = "script line " + std::to_string(c.line) + ": no export " + a[0];
                code = 1;
                break;
            }
            // Known exports are called with their own signatures; any other is called as taking
            // six integers.
            if (a[0] == "ZEL_DebugAiAction") {
                auto f = reinterpret_cast<int (*)(int, int, int, int, int, double)>(symbol);
                auto arg = [&](size_t k) { return k < a.size() ? toInt(a[k]) : 0; };
                result = f(arg(1), arg(2), arg(3), arg(4), arg(5), a.size() > 6 ? std::strtod(a[6].c_str(), nullptr) : 0.0);
            } else if (a[0] == "ZEL_DebugAiInsert") {
                auto f = reinterpret_cast<int (*)(const char*, const char*, int)>(symbol);
                result = f(a.size() > 1 ? a[1].c_str() : nullptr, a.size() > 2 ? a[2].c_str() : nullptr,
                           a.size() > 3 ? toInt(a[3]) : 0);
            } else if (a[0] == "ZEL_DebugMixerSet") {
                // channel, gain dB, pan, mute, solo, bypass
                auto f = reinterpret_cast<int (*)(int, double, double, int, int, int)>(symbol);
                auto number = [&](size_t k) { return k < a.size() ? std::strtod(a[k].c_str(), nullptr) : 0.0; };
                auto flag = [&](size_t k) { return k < a.size() ? toInt(a[k]) : 0; };
                result = f(flag(1), number(2), number(3), flag(4), flag(5), flag(6));
            } else if (a[0] == "ZEL_DebugChainInsert") {
                auto f = reinterpret_cast<int (*)(const char*, int)>(symbol);
                result = f(a.size() > 1 ? a[1].c_str() : nullptr, a.size() > 2 ? toInt(a[2]) : 0);
            } else {
                // Integer arguments only.
                auto f = reinterpret_cast<long long (*)(long long, long long, long long, long long, long long, long long)>(symbol);
                long long v[6] = {};
                // Arguments past the sixth are ignored and missing ones are 0.
                for (size_t k = 1; k < a.size() && k <= 6; ++k) v[k - 1] = toInt(a[k]);
                result = static_cast<int>(f(v[0], v[1], v[2], v[3], v[4], v[5]));
            }
            pumpFor(15);
            std::printf("call %s %lld\n", a[0].c_str(), result);
        } else if (c.name == "bandpoint") {
            auto f = reinterpret_cast<int (*)(int, int, int*, int*)>(module.symbol("ZEL_DebugBandPoint"));
            int x = 0, y = 0;
            // found is 0 when the export is missing, with x and y left at 0.
            const int found = f != nullptr ? f(toInt(a[0]), toInt(a[1]), &x, &y) : 0;
            std::printf("bandpoint %d %d %d\n", found, x, y);
        } else if (c.name == "second") {
            const int track = toInt(a[0]);
            // Only one second editor may exist, and it must belong to an existing track that has a
            // controller.
            if (secondView != nullptr || track < 0 || track >= static_cast<int>(tracks.size()) ||
                tracks[static_cast<size_t>(track)].instance->controller() == nullptr) {
                error = "script line " + std::to_string(c.line) + ": cannot open a second editor of track " + a[0];
                code = 1;
                break;
            }
            RECT r{0, 0, kClientW, kClientH};
            AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
            secondHost = CreateWindowExW(0, L"ZelhostEditorHost", L"zelhost editor 2", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                                         40, 40, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                                         GetModuleHandleW(nullptr), nullptr);
            ShowWindow(secondHost, SW_SHOW);
            secondView = tracks[static_cast<size_t>(track)].instance->controller()->createView(vst3::kEditorViewType);
            // A failed createView or attach stops the script with code 1; the window and the view
            // are cleaned up in teardown.
            if (secondView == nullptr || secondView->attached(secondHost, vst3::kPlatformTypeHWND) != vst3::kResultOk) {
                error = "script line " + std::to_string(c.line) + ": the second editor did not open";
                code = 1;
                break;
            }
            pumpFor(100);
            std::printf("second %d\n", track);
        } else if (c.name == "target") {
            // Any value other than 1 selects the main editor.
            targetEditor = toInt(a[0]) == 1 ? 1 : 0;
        } else if (c.name == "reopen") {
            closeView();
            pumpFor(50);
            if (!openView()) code = 1;
            pumpFor(100);
        } else if (c.name == "resources") {
            pumpFor(50);
            // The 50 ms pump first lets deferred destruction and painting settle, so the counts
            // reflect a quiet state.
            const Counts n = resourceCounts();
            std::printf("resources gdi=%lu user=%lu windows=%d\n", n.gdi, n.user, n.windows);
        } else if (c.name == "paints") {
            const int n = toInt(a[0]);
            // RDW_UPDATENOW paints synchronously, so all n repaints are done before the line is
            // printed.
            for (int k = 0; k < n; ++k) RedrawWindow(target, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
            std::printf("paints %d\n", n);
        } else if (c.name == "cycles") {
            const int n = toInt(a[0]);
            const bool drop = a.size() > 1 && a[1] == "drop";  // released while still attached
            for (int k = 0; k < n && code == 0; ++k) {
                // With drop, the attached view is released and the pointer cleared, so closeView
                // skips removed() for it and the next open creates a new view.
                if (drop && view != nullptr) {
                    view->release();
                    view = nullptr;
                }
                closeView();
                pump();
                if (!openView()) code = 1;
                pump();
            }
            pumpFor(100);
            std::printf("cycles %d\n", n);
        } else if (c.name == "stress") {
            // Random presses, drags, wheels and keys over the canvas.
            std::mt19937 random(7);
            const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(toInt(a[0]));
            int moves = 0;
            while (GetTickCount64() < end) {
                const int x = 20 + static_cast<int>(random() % 1140), y = 60 + static_cast<int>(random() % 600);
                switch (random() % 6) {
                    case 0:
                        PostMessageW(target, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
                        break;
                    case 1:
                        PostMessageW(target, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
                        break;
                    case 2: {
                        POINT p{x, y};
                        ClientToScreen(target, &p);
                        PostMessageW(target, WM_MOUSEWHEEL, MAKEWPARAM(0, (random() % 2) ? 120 : -120), MAKELPARAM(p.x, p.y));
                        break;
                    }
                    case 3:
                        PostMessageW(target, WM_KEYDOWN, VK_F5, 0);
                        break;
                    default:
                        PostMessageW(target, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y));
                        break;
                }
                ++moves;
                pumpFor(3);
            }
            // A final button-up ends any press that the random sequence left open.
            PostMessageW(target, WM_LBUTTONUP, 0, 0);
            pumpFor(50);
            std::printf("stress %d\n", moves);
        } else if (c.name == "checkgain") {
            // Resets both counters and starts checking against the new factor; e.g. 0 dB gives
            // 1.0.
            checkGain = static_cast<float>(std::pow(10.0, std::strtod(a[0].c_str(), nullptr) / 20.0));
            mismatched = 0;
            checked = 0;
            checking = true;
        } else if (c.name == "windows") {
            int count = 0;
            // The class name is widened byte by byte, so it must be ASCII.
            const std::wstring cls(a[0].begin(), a[0].end());
            for (HWND w = FindWindowExW(nullptr, nullptr, cls.c_str(), nullptr); w != nullptr;
                 w = FindWindowExW(nullptr, w, cls.c_str(), nullptr))
                ++count;
            std::printf("windows %s %d\n", a[0].c_str(), count);
        } else if (c.name == "audio") {
            // Any value other than off turns audio on.
            audioOn = a[0] != "off";
        } else if (c.name == "bench") {
            // Full synchronous repaints of the whole editor, timed one by one.
            std::vector<double> ms;
            LARGE_INTEGER frequency, t0, t1;
            QueryPerformanceFrequency(&frequency);
            // The median is the middle sorted entry and p90 the entry at size*9/10; for example,
            // 10 repaints give indices 5 and 9.
            for (int k = 0; k < toInt(a[0]); ++k) {
                QueryPerformanceCounter(&t0);
                RedrawWindow(target, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
                QueryPerformanceCounter(&t1);
                ms.push_back(1000.0 * static_cast<double>(t1.QuadPart - t0.QuadPart) / static_cast<double>(frequency.QuadPart));
            }
            std::sort(ms.begin(), ms.end());
            if (!ms.empty())
                std::printf("bench repaints=%d median_ms=%.3f p90_ms=%.3f max_ms=%.3f\n", static_cast<int>(ms.size()),
                            ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back());
        } else if (c.name == "countpaints") {
            // Counts the WM_PAINT messages the editor window receives meanwhile.
            static std::atomic<int> paints{0};
            // The counter and the previous procedure are static because only a captureless lambda
            // converts to a window procedure. The original procedure is restored after the wait.
            static WNDPROC previous = nullptr;
            paints = 0;
            previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(target, GWLP_WNDPROC));
            SetWindowLongPtrW(target, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                if (m == WM_PAINT) ++paints;
                return CallWindowProcW(previous, h, m, w, l);
            }));
            pumpFor(toInt(a[0]));
            SetWindowLongPtrW(target, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
            std::printf("countpaints %d\n", paints.load());
        } else if (c.name == "capture") {
            // blocks counts the audio loops that processed every track, not the individual track
            // blocks.
            std::printf("capture blocks=%lld\n", blocks.load());
        } else if (c.name == "setcursor") {
            // A shape the editor never uses first: what GetCursor reads back
            // afterwards is what the editor set for WM_SETCURSOR.
            SetCursor(LoadCursorW(nullptr, IDC_CROSS));
            PostMessageW(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
            pumpFor(15);
            std::printf("cursor %s\n", cursorName(GetCursor()));
        } else if (c.name == "cancelmode") {
            post(WM_CANCELMODE, 0, 0, 0);
        } else if (c.name == "wirelog") {
            std::string last;
            const int count = wireLogCount(a[0], wireLogStart, last);
            std::printf("wirelog %s %d %s\n", a[0].c_str(), count, last.c_str());
        } else if (c.name == "opencycles") {
            // Attach, paint, removed(), release, N times in the host window;
            // each time the editor must be on screen, freshly painted over a
            // host area filled with a colour the editor never uses.
            closeView();
            pumpFor(50);
            const Counts before = resourceCounts();
            const int viewsBefore = viewWindows();
            const TimerCounts timersBefore = pumpCountingTimers(400);
            const int n = toInt(a[0]);
            int visible = 0, painted = 0;
            for (int k = 0; k < n && code == 0; ++k) {
                HDC hostDc = GetDC(hostWindow);
                RECT client{};
                GetClientRect(hostWindow, &client);
                // The host area is filled with magenta before each attach, so the pixel checks
                // tell a painted editor apart from the host background.
                HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
                FillRect(hostDc, &client, magenta);
                DeleteObject(magenta);
                ReleaseDC(hostWindow, hostDc);
                if (!openView()) {
                    code = 1;
                    break;
                }
                HWND editor = FindWindowExW(hostWindow, nullptr, L"ZELAnalyzerViewWnd4", nullptr);
                if (editor != nullptr) UpdateWindow(editor);
                pumpFor(40);
                if (editor != nullptr && IsWindowVisible(editor)) ++visible;
                // The window background between header and canvas, and the header.
                // On a loaded machine the X server may show the frame late, so
                // the screen is read again for up to two seconds.
                const auto onScreen = [&] {
                    // Two sample points inside the editor must both show their expected colours.
                    // Up to 100 retries of 20 ms make the two seconds.
                    return editor != nullptr && screenPixel(editor, 600, 50) == RGB(21, 21, 23) &&
                           screenPixel(editor, 300, 10) == RGB(25, 25, 28);
                };
                bool shown = onScreen();
                for (int wait = 0; !shown && editor != nullptr && wait < 100; ++wait) {
                    pumpFor(20);
                    shown = onScreen();
                }
                if (shown) ++painted;
                // Only the first cycle is saved, as a screen capture, to the second argument.
                if (k == 0 && editor != nullptr && !saveScreenPng(editor, a[1], error)) code = 1;
                closeView();
                pump();
            }
            // Timers are counted over 400 ms before and after the cycles; each printed pair puts
            // the before value first.
            const TimerCounts timers = pumpCountingTimers(400);
            const Counts after = resourceCounts();
            std::printf("opencycles n=%d visible=%d painted=%d strayTimers=%d threadTimers=%d/%d views=%d/%d windows=%d/%d "
                        "gdi=%lu/%lu\n",
                        n, visible, painted, timers.stray, timersBefore.thread, timers.thread, viewsBefore, viewWindows(),
                        before.windows, after.windows, before.gdi, after.gdi);
            // The main editor is reopened afterwards so that later commands have a view to drive.
            if (code == 0 && !openView()) code = 1;
            pumpFor(100);
        } else if (c.name == "orphan") {
            // A host that destroys its window, and the editor's with it,
            // before calling removed(); then removed(), and the same view
            // attached again in the script's host window.
            closeView();
            pumpFor(50);
            const Counts before = resourceCounts();
            RECT r{0, 0, kClientW, kClientH};
            AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
            HWND host = CreateWindowExW(0, L"ZelhostEditorHost", L"zelhost editor (destroyed first)",
                                        WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 20, 20, r.right - r.left,
                                        r.bottom - r.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
            ShowWindow(host, SW_SHOW);
            // This view is kept apart from `view`, so closeView never touches it. Its host window
            // is destroyed while the view is still attached.
            vst3::IPlugView* orphan = tracks.front().instance->controller()->createView(vst3::kEditorViewType);
            const bool attachedOk = orphan != nullptr && orphan->attached(host, vst3::kPlatformTypeHWND) == vst3::kResultOk;
            HWND editor = FindWindowExW(host, nullptr, L"ZELAnalyzerViewWnd4", nullptr);
            if (editor != nullptr) UpdateWindow(editor);
            pumpFor(50);
            const bool shown = editor != nullptr && IsWindowVisible(editor);
            DestroyWindow(host);
            pump();
            auto aiState = reinterpret_cast<Text>(module.symbol("ZEL_DebugAiState"));
            const std::string state = aiState != nullptr ? aiState() : "";
            // The assistant state is searched as text for editorOpen set to true, after the host
            // window is gone.
            const bool bridgeOpen = state.find("\"editorOpen\":true") != std::string::npos;
            const int viewsAfterDestroy = viewWindows();
            const TimerCounts timers = pumpCountingTimers(400);
            // removedResult is -1 when no view was created.
            const vst3::tresult removedResult = orphan != nullptr ? orphan->removed() : -1;
            bool reattached = false;
            // The same view is attached again to the main host to see whether it still works after
            // the orphaned removal, and is then removed again.
            if (orphan != nullptr && orphan->attached(hostWindow, vst3::kPlatformTypeHWND) == vst3::kResultOk) {
                HWND again = FindWindowExW(hostWindow, nullptr, L"ZELAnalyzerViewWnd4", nullptr);
                reattached = again != nullptr && IsWindowVisible(again);
                orphan->removed();
            }
            if (orphan != nullptr) orphan->release();
            pumpFor(50);
            const Counts after = resourceCounts();
            std::printf("orphan attached=%d shown=%d bridgeOpenAfterDestroy=%d viewsAfterDestroy=%d strayTimers=%d "
                        "removed=%d reattached=%d windows=%d/%d\n",
                        attachedOk ? 1 : 0, shown ? 1 : 0, bridgeOpen ? 1 : 0, viewsAfterDestroy, timers.stray,
                        static_cast<int>(removedResult), reattached ? 1 : 0, before.windows, after.windows);
            // The script's own editor is reopened for the commands that follow.
            if (!openView()) code = 1;
            pumpFor(100);
        }
        std::fflush(stdout);
    }
    // The final screenshot goes through editorWindow, so it follows the last target command.
    if (code == 0 && !options.screenshot.empty()) {
        pumpFor(100);
        std::printf("screenshot %s\n", options.screenshot.c_str());
        if (!savePng(editorWindow(), options.screenshot, error)) code = 1;
    }
    // The audio thread stops before any view or instance goes, since it calls into every track's
    // processor.
    stop = true;
    if (audio.joinable()) audio.join();
    if (secondView != nullptr) {
        secondView->removed();
        secondView->release();
    }
    // The second editor and its window go first, then the main view and its host window.
    if (secondHost != nullptr) DestroyWindow(secondHost);
    closeView();
    if (hostWindow != nullptr) DestroyWindow(hostWindow);
    pump();
    // The JSON summary is written only on success; the counters are final because the thread has
    // been joined.
    if (code == 0) {
        zel::JsonValue s = zel::JsonValue::object();
        zel::setMember(s, "tracks", options.tracks);
        zel::setMember(s, "blocks", blocks.load());
        zel::setMember(s, "mismatchedBlocks", mismatched.load());
        zel::setMember(s, "checkedBlocks", checked.load());
        zel::setMember(s, "processFailures", processFailures.load());
        summary = zel::writeJson(s);
    }
    // Instances are reset before the host and the module are released, so the module's code is
    // still loaded while they are torn down.
    for (EditorTrack& t : tracks) t.instance.reset();
    pump();
    host->release();
    module.close();
    Gdiplus::GdiplusShutdown(gdiplusToken);
    return code;
}

}  // namespace zelhost
