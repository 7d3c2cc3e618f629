// ZELPluginHost.exe: runs one hosted plug-in for ZELAnalyzer in a process of
// its own, so that a plug-in that crashes or hangs ends this process and not
// the DAW. Shipped in the bundle next to the module, which starts it with
//   ZELPluginHost.exe --stem NAME
// and talks to it through the shared block of vst3host/isolation_block.h.
//
// Threads: the main thread serves the control requests (load, parameters,
// texts, state, restarts, the editor) and pumps window messages; the audio
// thread runs one block per request. Both end when the module's process ends.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/short_nap.h"
#include "tools/zelplughost/plugin_view.h"
#include "vst3host/crash_memory.h"
#include "vst3host/hosted_instance.h"
#include "vst3host/isolation_block.h"
#include "vst3host/module_listing.h"
#include "vst3host/plugin_module.h"

namespace {

using namespace vst3host;

struct Link {
    HANDLE mapping = nullptr;
    void* base = nullptr;
    IsolationBlock* block = nullptr;
    HANDLE audioRequest = nullptr, audioReply = nullptr, controlRequest = nullptr, controlReply = nullptr;
    HANDLE hostProcess = nullptr;
};

Link link;
HostedInstance instance;
bool loaded = false;
// Keeps a block and a restart (or state change) of the plug-in apart, as the
// module's graph lock does in process.
std::mutex processLock;

// A fatal exception anywhere in this process: the module is told at once,
// then the process ends with the exception's code.
LONG WINAPI onFatal(EXCEPTION_POINTERS* info) {
    const DWORD code = info != nullptr && info->ExceptionRecord != nullptr ? info->ExceptionRecord->ExceptionCode : 1;
    if (link.block != nullptr) {
        link.block->endCode.store(code);
        link.block->ended.store(1);
    }
    if (link.audioReply != nullptr) SetEvent(link.audioReply);
    if (link.controlReply != nullptr) SetEvent(link.controlReply);
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
}

HANDLE openEvent(const std::wstring& name) { return OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name.c_str()); }

bool openLink(const std::wstring& stem) {
    link.mapping = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, (stem + L".map").c_str());
    if (link.mapping == nullptr) return false;
    link.base = MapViewOfFile(link.mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    if (link.base == nullptr) return false;
    link.block = static_cast<IsolationBlock*>(link.base);
    if (link.block->magic != kIsolationMagic || link.block->version != kIsolationVersion) return false;
    link.audioRequest = openEvent(stem + L".areq");
    link.audioReply = openEvent(stem + L".arep");
    link.controlRequest = openEvent(stem + L".creq");
    link.controlReply = openEvent(stem + L".crep");
    link.hostProcess = OpenProcess(SYNCHRONIZE, FALSE, link.block->hostPid);
    return link.audioRequest && link.audioReply && link.controlRequest && link.controlReply && link.hostProcess;
}

// One block: the module's changes, its side inputs, the plug-in in place over bus 0.
void runBlock() {
    IsolationBlock& b = *link.block;
    const std::int32_t maxBlock = b.maxBlock;
    const std::int32_t frames = b.frames;
    std::int32_t ok = 0;
    if (loaded && frames >= 1 && frames <= maxBlock) {
        std::lock_guard<std::mutex> guard(processLock);
        const std::int32_t count = b.changeCount < 0 ? 0 : (b.changeCount > kIsolationChanges ? kIsolationChanges : b.changeCount);
        for (std::int32_t i = 0; i < count; ++i) queueParameterChange(instance, b.changes[i].id, b.changes[i].value);
        for (int bus = 1; bus < kIsolationBuses; ++bus) {
            if ((b.inputsFed & (1 << bus)) != 0)
                setSideInput(instance, bus, isolationChannel(link.base, maxBlock, bus, 0),
                             isolationChannel(link.base, maxBlock, bus, 1));
            else
                setSideInput(instance, bus, nullptr, nullptr);
        }
        ok = processInstance(instance, isolationChannel(link.base, maxBlock, 0, 0),
                             isolationChannel(link.base, maxBlock, 0, 1), frames)
                 ? 1
                 : 0;
        const std::int32_t asked = instance.restartRequests.load(std::memory_order_acquire);
        if (asked != 0) b.restartRequests.fetch_or(asked, std::memory_order_acq_rel);
    }
    b.result = ok;
}

// Waiting for the module's next block: spin right after a block (the next
// part of a split block, an offline render's next block); then, while blocks
// flow, poll the request number with short naps under Wine
// (base/short_nap.h); once no block has come for kPollWindowNs, or on
// Windows, sleep on the event, which the module then sets.
//
// A nap ends up to its length plus the kernel's timer slack late, so under
// Wine the plug-in host also learns the rhythm of the blocks (a host's audio
// callbacks come at a steady period) and spins instead of napping from
// kLeadNs before the next block is due until kLateNs after, then naps again,
// unless the module's audio thread runs on this same processor.
//
// Two threads that nap share a processor for long stretches under Linux: a
// thread that wakes from a nap stays where it ran while that processor is
// free. When the blocks are far apart and the module's audio thread sent the
// last one from the block thread's processor, the block thread moves to
// another one well before the next block is due, so that it may spin there
// instead of napping.
constexpr std::int64_t kSpinNs = 30000;
constexpr std::int64_t kPollWindowNs = 200000000;
constexpr std::int64_t kLeadNs = 150000;
constexpr std::int64_t kLateNs = 300000;
constexpr std::int64_t kMoveBeforeNs = 1000000;  // moves only this long before a block is due
constexpr std::int64_t kMovePeriodNs = 4000000;  // and only between blocks this far apart

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// When the blocks come: the last one's arrival and the smoothed period.
struct BlockRhythm {
    std::int64_t lastArrivalNs = 0;
    std::int64_t periodNs = 0;  // 0: not known yet

    void arrived(std::int64_t now) {
        const std::int64_t interval = now - lastArrivalNs;
        if (lastArrivalNs == 0 || interval >= kPollWindowNs)
            periodNs = 0;  // the first block, or the first after a pause
        else if (periodNs == 0)
            periodNs = interval;
        else
            periodNs += (interval - periodNs) / 4;
        lastArrivalNs = now;
    }
    // Whether the block thread may change processors at `now`.
    bool roomToMove(std::int64_t now) const {
        return periodNs >= kMovePeriodNs && now < lastArrivalNs + periodNs - kMoveBeforeNs;
    }
    // Whether to spin rather than nap at `now`.
    bool due(std::int64_t now) const {
        if (periodNs == 0) return false;
        const std::int64_t lead = periodNs / 4 < kLeadNs ? periodNs / 4 : kLeadNs;
        const std::int64_t expected = lastArrivalNs + periodNs;
        return now >= expected - lead && now < expected + kLateNs;
    }
};

// Moves the calling thread off `processor` to another one the process may
// use, and leaves it free to move again; false when there is none.
bool moveOffProcessor(DWORD processor) {
    DWORD_PTR processMask = 0, systemMask = 0;
    if (processor >= 8 * sizeof(DWORD_PTR) || !GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask))
        return false;
    const DWORD_PTR others = processMask & ~(static_cast<DWORD_PTR>(1) << processor);
    if (others == 0 || SetThreadAffinityMask(GetCurrentThread(), others) == 0) return false;
    SetThreadAffinityMask(GetCurrentThread(), processMask);
    return true;
}

// The next request number after `seen`.
std::uint32_t awaitRequest(std::uint32_t seen, std::int64_t lastBlockNs, const BlockRhythm& rhythm, zel::ShortNap nap) {
    IsolationBlock& b = *link.block;
    bool moved = false;  // once per block at most
    for (;;) {
        const std::uint32_t n = b.request.load(std::memory_order_acquire);
        if (n != seen) return n;
        const std::int64_t now = nowNs();
        const std::int64_t idle = now - lastBlockNs;
        if (idle < kSpinNs) {
            YieldProcessor();
            continue;
        }
        if (nap != nullptr && idle < kPollWindowNs) {
            // Where the module's audio thread would send the next block
            // from this processor, a spin here only keeps it off.
            const DWORD processor = GetCurrentProcessorNumber();
            if (!moved && b.moduleProcessor.load(std::memory_order_relaxed) == processor && rhythm.roomToMove(now)) {
                moved = true;
                if (moveOffProcessor(processor)) continue;
            }
            if (b.hostProcessor.load(std::memory_order_relaxed) != processor)
                b.hostProcessor.store(processor, std::memory_order_relaxed);
            if (rhythm.due(now) && b.moduleProcessor.load(std::memory_order_relaxed) != processor)
                YieldProcessor();
            else
                nap();
            continue;
        }
        b.hostSleeping.store(1, std::memory_order_seq_cst);
        DWORD r = WAIT_OBJECT_0;
        if (b.request.load(std::memory_order_seq_cst) == seen) {
            HANDLE waits[2] = {link.audioRequest, link.hostProcess};
            r = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        }
        b.hostSleeping.store(0, std::memory_order_relaxed);
        if (r != WAIT_OBJECT_0) ExitProcess(0);  // the module's process is gone
    }
}

// The block thread runs at the priority a DAW gives its own audio threads:
// the multimedia class scheduler's "Pro Audio" task where it exists, and
// time-critical priority in any case.
void raiseAudioPriority() {
    using AvSetTask = HANDLE(WINAPI*)(LPCWSTR, LPDWORD);
    if (HMODULE avrt = LoadLibraryW(L"avrt.dll")) {
        if (auto set = reinterpret_cast<AvSetTask>(
                reinterpret_cast<void*>(GetProcAddress(avrt, "AvSetMmThreadCharacteristicsW")))) {
            DWORD taskIndex = 0;
            set(L"Pro Audio", &taskIndex);
        }
    }
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
}

void audioLoop() {
    raiseAudioPriority();
    const zel::ShortNap nap = zel::shortNap();
    std::uint32_t seen = 0;  // the module numbers its requests from 1
    std::int64_t lastBlockNs = 0;
    BlockRhythm rhythm;
    for (;;) {
        const std::uint32_t n = awaitRequest(seen, lastBlockNs, rhythm, nap);
        rhythm.arrived(nowNs());
        seen = n;
        runBlock();
        link.block->reply.store(n, std::memory_order_seq_cst);
        if (link.block->moduleSleeping.load(std::memory_order_seq_cst) != 0) SetEvent(link.audioReply);
        lastBlockNs = nowNs();
    }
}

void putDescription(PayloadWriter& out, const ParameterDescription& d) {
    out.put(d.id);
    out.text(d.title);
    out.text(d.units);
    out.put(d.stepCount);
    out.put(d.defaultValue);
    out.put(d.flags);
    out.put(d.currentValue);
}

// Serves one control request; returns false when the host process should end.
bool serveControl() {
    IsolationBlock& b = *link.block;
    char* area = isolationControl(link.base, b.maxBlock);
    PayloadReader in(area, b.argumentBytes < kControlBytes ? b.argumentBytes : kControlBytes);
    std::string scratch;  // arguments are read before the answer overwrites the area
    PayloadWriter out(area, kControlBytes);
    std::int32_t status = 0;
    bool keepRunning = true;
    switch (b.op) {
        case kOpLoad: {
            const std::string path = in.text();
            ClassId classId{};
            in.bytes(classId.data(), classId.size());
            const double rate = in.get<double>();
            const std::int32_t blockSize = in.get<std::int32_t>();
            std::string error;
            loaded = in.ok() && loadInstance(instance, path, classId, rate, blockSize, error);
            if (!in.ok()) error = "the plug-in host got a malformed load request";
            LoadAnswer answer{instance.latency, instance.tail, instance.inputBuses, instance.outputBuses,
                              instance.mainInputMono ? 1 : 0, loaded ? parameterCount(instance) : 0};
            out.put(answer);
            out.text(error);
            status = loaded ? 1 : 0;
            break;
        }
        case kOpUnload:
            keepRunning = false;
            status = 1;
            break;
        case kOpParameterCount:
            out.put(parameterCount(instance));
            status = 1;
            break;
        case kOpDescribe: {
            ParameterDescription d;
            status = describeParameter(instance, in.get<std::int32_t>(), d) ? 1 : 0;
            putDescription(out, d);
            break;
        }
        case kOpSetParameter: {
            const auto id = in.get<std::uint32_t>();
            const auto value = in.get<double>();
            status = in.ok() && setParameter(instance, id, value) ? 1 : 0;
            break;
        }
        case kOpSetFromText: {
            const auto id = in.get<std::uint32_t>();
            scratch = in.text();
            status = in.ok() && setParameterFromText(instance, id, scratch) ? 1 : 0;
            break;
        }
        case kOpParameterText: {
            const auto id = in.get<std::uint32_t>();
            const auto value = in.get<double>();
            out.text(parameterText(instance, id, value));
            status = 1;
            break;
        }
        case kOpCurrentText:
            out.text(currentParameterText(instance, in.get<std::uint32_t>()));
            status = 1;
            break;
        case kOpFind: {
            scratch = in.text();
            std::uint32_t id = 0;
            std::int32_t index = 0;
            status = findParameter(instance, scratch, id, index) ? 1 : 0;
            out.put(id);
            out.put(index);
            break;
        }
        case kOpSaveState: {
            std::string text;
            {
                std::lock_guard<std::mutex> guard(processLock);
                status = saveInstanceState(instance, text) ? 1 : 0;
            }
            out.text(text);
            break;
        }
        case kOpRestoreState: {
            scratch = in.text();
            std::lock_guard<std::mutex> guard(processLock);
            status = in.ok() && restoreInstanceState(instance, scratch) ? 1 : 0;
            break;
        }
        case kOpServiceRestart: {
            std::int32_t acted = 0;
            {
                std::lock_guard<std::mutex> guard(processLock);
                acted = serviceRestart(instance);
                loaded = instance.processor != nullptr;
            }
            out.put(acted);
            out.put(instance.latency);
            out.put(instance.tail);
            out.put(loaded ? parameterCount(instance) : 0);
            status = loaded ? 1 : 0;
            break;
        }
        case kOpParamList: {
            const std::int32_t count = parameterCount(instance);
            out.put(count);
            for (std::int32_t i = 0; i < count; ++i) {
                ParameterDescription d;
                const std::int32_t ok = describeParameter(instance, i, d) ? 1 : 0;
                out.put(ok);
                putDescription(out, d);
                out.text(ok ? parameterText(instance, d.id, d.currentValue) : std::string());
                out.text(ok ? parameterText(instance, d.id, d.defaultValue) : std::string());
            }
            status = out.ok() ? 1 : 0;
            break;
        }
        case kOpListClasses: {
            // Only the module is loaded: a module that crashes while it loads
            // ends this process, not the one that asked.
            const std::string path = in.text();
            std::vector<ModuleClass> classes;
            std::string error;
            status = in.ok() && listModuleClasses(path, classes, error) ? 1 : 0;
            if (!in.ok()) error = "the plug-in host got a malformed listing request";
            out.put(static_cast<std::int32_t>(classes.size()));
            for (const ModuleClass& c : classes) {
                out.bytes(c.classId.data(), c.classId.size());
                out.text(c.name);
                out.text(c.vendor);
                out.text(c.category);
                out.text(c.subCategories);
                out.text(c.version);
                out.put<std::int32_t>(c.isInstrument ? 1 : 0);
            }
            out.text(error);
            if (!out.ok()) status = 0;
            break;
        }
        case kOpOpenEditor: {
            scratch = in.text();
            const auto frame = in.get<std::uint64_t>();
            EditorAnswer answer{};
            std::string error;
            status = in.ok() && loaded &&
                             plughost::openPluginView(instance, scratch, reinterpret_cast<HWND>(frame), answer, error)
                         ? 1
                         : 0;
            if (!loaded) error = "the plug-in is not loaded";
            out.put(answer);
            out.text(error);
            break;
        }
        case kOpCloseEditor:
            plughost::closePluginView();
            status = 1;
            break;
        default:
            break;
    }
    b.status = out.ok() ? status : 0;
    b.answerBytes = out.ok() ? out.size() : 0;
    return keepRunning;
}

void controlLoop() {
    std::uint32_t seen = 0;  // the first request may be waiting already
    HANDLE waits[2] = {link.controlRequest, link.hostProcess};
    for (;;) {
        const DWORD r = MsgWaitForMultipleObjects(2, waits, FALSE, INFINITE, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0 + 1 || r == WAIT_FAILED) ExitProcess(0);  // the module's process is gone
        if (r == WAIT_OBJECT_0 + 2) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            continue;
        }
        const std::uint32_t n = link.block->controlRequest.load(std::memory_order_acquire);
        if (n == seen) continue;
        seen = n;
        const bool keepRunning = serveControl();
        link.block->controlReply.store(n, std::memory_order_release);
        SetEvent(link.controlReply);
        if (!keepRunning) return;
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(&onFatal);
    disableCrashMarks();  // a crash here is the module's to report
    setModuleListing(ModuleListing::Here);  // this process is where a listing runs apart
    std::wstring stem;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::wcscmp(argv[i], L"--stem") == 0) stem = argv[i + 1];
    if (stem.empty() || !openLink(stem)) {
        std::fprintf(stderr, "ZELPluginHost: started without its link to ZELAnalyzer\n");
        return 2;
    }
    std::thread audio(audioLoop);
    audio.detach();
    controlLoop();
    {
        std::lock_guard<std::mutex> guard(processLock);
        loaded = false;
        plughost::closePluginView();
        unloadInstance(instance);
    }
    zel::flushLog();
    ExitProcess(0);
}
