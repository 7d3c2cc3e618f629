// The module's side of a plug-in that runs in a process of its own: starting
// the plug-in host, the block hand-off on the audio thread (bounded waits
// only), the control requests of the other threads, and the watcher that
// notices the plug-in host ending or hanging.
#include "vst3host/isolated_instance.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "base/env.h"
#include "base/log.h"
#include "base/short_nap.h"
#include "base/wide_text.h"
#include "vst3/controller.h"
#include "vst3host/isolation_block.h"
#include "vst3host/plugin_module.h"

namespace vst3host {

// The plug-in host's ending as the watcher saw it.
enum LinkState : std::int32_t { kLinkRunning = 0, kLinkEnded = 1, kLinkClosed = 2 };

struct IsolatedLink {
    std::string name;  // the plug-in's name, for the log and the failure text
    HostedInstance* owner = nullptr;
    HANDLE mapping = nullptr;
    void* base = nullptr;
    IsolationBlock* block = nullptr;
    HANDLE audioRequest = nullptr, audioReply = nullptr, controlRequest = nullptr, controlReply = nullptr;
    HANDLE process = nullptr;
    HANDLE hangEvent = nullptr;  // set by the audio thread: end the hung plug-in host
    HANDLE stopEvent = nullptr;  // set by the unload: the watcher leaves
    HANDLE watcher = nullptr;
    std::int32_t maxBlock = 512;
    double rate = 48000.0;
    std::int64_t blockWaitNs = 0;  // a block's wait set by the environment; 0: its duration
    zel::ShortNap nap = zel::shortNap();  // null: sleep on the reply event instead

    std::atomic<std::int32_t> state{kLinkRunning};
    std::atomic<bool> hangSignalled{false};

    // Audio thread only.
    std::uint32_t audioSeq = 0;
    bool outstanding = false;  // a block was sent and not answered yet
    // When the oldest unanswered block went out (0: none is); the watcher
    // ends a plug-in host that leaves one unanswered for kHungBlockMs.
    std::atomic<std::int64_t> unansweredSinceNs{0};

    std::mutex controlLock;  // one control request at a time; never the audio thread
    // The thread inside a control request (0: none). A request that thread
    // makes from a window message handled while it waits is refused, not
    // waited for (the editor frame's close arrives that way).
    std::atomic<DWORD> controlThread{0};
    std::uint32_t controlSeq = 0;

    std::mutex stateLock;  // guards savedState
    std::string savedState;  // the last state saved or restored: what a restart gives back
    std::string path;
    ClassId classId{};
};

namespace {

// Exit code given to a plug-in host ended because it hung.
constexpr UINT kHungExitCode = 0xDEAD0001u;
constexpr std::int32_t kLoadTimeoutMs = 120000;
constexpr std::int32_t kControlTimeoutMs = 5000;
constexpr std::int32_t kQuitTimeoutMs = 2000;
// How long the audio thread spins on the answer before it naps (under Wine,
// base/short_nap.h) or sleeps on the event; never beyond the block's bound.
// A trivial plug-in answers within it unless the plug-in host was between naps.
constexpr std::int64_t kSpinNs = 250000;
// How late a nap may end (its 20 us and Linux's timer slack, with room).
constexpr std::int64_t kNapMarginNs = 100000;

std::atomic<std::uint32_t> linkCounter{0};

// ZEL_ISOLATION_BLOCK_WAIT_MS replaces the block's duration as the longest
// wait for its answer (for offline renders and tests that compare audio on a
// loaded machine; it stays below the hang bound). Read when a plug-in host starts.
std::int64_t blockWaitNs() {
    const auto value = zel::envVar("ZEL_ISOLATION_BLOCK_WAIT_MS");
    const long ms = value ? std::strtol(value->c_str(), nullptr, 10) : 0;
    return ms > 0 ? static_cast<std::int64_t>(ms < kHungBlockMs ? ms : kHungBlockMs - 1) * 1000000 : 0;
}

std::int64_t nowNs() {
    static const std::int64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<std::int64_t>(f.QuadPart);
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<std::int64_t>(c.QuadPart / frequency * 1000000000 + (c.QuadPart % frequency) * 1000000000 / frequency);
}

void closeAndClear(HANDLE& handle) {
    if (handle != nullptr) CloseHandle(handle);
    handle = nullptr;
}

std::wstring moduleFolder() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&moduleFolder), &self);
    wchar_t path[MAX_PATH * 2] = {};
    const DWORD n = GetModuleFileNameW(self, path, MAX_PATH * 2);
    std::wstring folder(path, n);
    const auto slash = folder.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : folder.substr(0, slash);
}

// The plug-in host ended: the node fails; the graph learns it through the
// restart flags, the audio thread through the state.
void markEnded(IsolatedLink& link, const char* how) {
    std::int32_t expected = kLinkRunning;
    if (!link.state.compare_exchange_strong(expected, kLinkEnded)) return;
    DWORD code = link.block != nullptr ? link.block->endCode.load() : 0;
    if (code == 0 && link.process != nullptr) GetExitCodeProcess(link.process, &code);
    zel::logLinef("isolate: plug-in crashed: %s (%s, code 0x%08lX)", link.name.c_str(), how,
                  static_cast<unsigned long>(code));
    if (link.owner != nullptr) link.owner->restartRequests.fetch_or(kHostProcessEnded, std::memory_order_acq_rel);
}

// How often the watcher looks at the block hand-off for a hang.
constexpr DWORD kWatchSliceMs = 50;

void watch(IsolatedLink* link) {
    HANDLE waits[3] = {link->process, link->hangEvent, link->stopEvent};
    DWORD r = WAIT_TIMEOUT;
    while (r == WAIT_TIMEOUT) {
        r = WaitForMultipleObjects(3, waits, FALSE, kWatchSliceMs);
        const std::int64_t since = link->unansweredSinceNs.load(std::memory_order_acquire);
        if (r == WAIT_TIMEOUT && since != 0 && nowNs() - since > static_cast<std::int64_t>(kHungBlockMs) * 1000000)
            r = WAIT_OBJECT_0 + 1;
    }
    if (r == WAIT_OBJECT_0) {
        markEnded(*link, "its process ended");
    } else if (r == WAIT_OBJECT_0 + 1) {
        TerminateProcess(link->process, kHungExitCode);
        WaitForSingleObject(link->process, kQuitTimeoutMs);
        zel::logLinef("isolate: %s did not answer for %d ms - its process was ended", link->name.c_str(),
                      static_cast<int>(kHungBlockMs));
        markEnded(*link, "hung");
    }
}

// Waits for `event` until `done` holds, at most timeoutMs, answering messages
// sent to this thread meanwhile (an editor window of the plug-in host may
// send to ours). False on time-out or when the plug-in host ended.
template <class Done>
bool waitAnswer(IsolatedLink& link, HANDLE event, std::int32_t timeoutMs, Done done) {
    const DWORD start = GetTickCount();
    HANDLE waits[2] = {event, link.process};
    while (!done()) {
        if (link.block->ended.load() != 0 || link.state.load() != kLinkRunning) return false;
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed > static_cast<DWORD>(timeoutMs)) return false;
        const DWORD r = MsgWaitForMultipleObjects(2, waits, FALSE, static_cast<DWORD>(timeoutMs) - elapsed, QS_SENDMESSAGE);
        if (r == WAIT_OBJECT_0 + 1) {
            markEnded(link, "its process ended");
            return false;
        }
        if (r == WAIT_OBJECT_0 + 2) {
            MSG msg;
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        }
    }
    return true;
}

// One control request: `write` fills the arguments, `read` takes the answer.
// A plug-in host that does not answer within the time-out is ended as hung.
template <class Write, class Read>
bool control(IsolatedLink& link, IsolationOp op, std::int32_t timeoutMs, Write write, Read read) {
    if (link.controlThread.load() == GetCurrentThreadId()) return false;
    std::lock_guard<std::mutex> guard(link.controlLock);
    struct Inside {
        std::atomic<DWORD>& thread;
        ~Inside() { thread.store(0); }
    } inside{link.controlThread};
    link.controlThread.store(GetCurrentThreadId());
    if (link.state.load() != kLinkRunning) return false;
    char* area = isolationControl(link.base, link.maxBlock);
    PayloadWriter args(area, kControlBytes);
    write(args);
    if (!args.ok()) return false;
    link.block->op = op;
    link.block->argumentBytes = args.size();
    const std::uint32_t n = ++link.controlSeq;
    link.block->controlRequest.store(n, std::memory_order_release);
    SetEvent(link.controlRequest);
    const bool answered = waitAnswer(link, link.controlReply, timeoutMs, [&] {
        return link.block->controlReply.load(std::memory_order_acquire) == n;
    });
    if (!answered) {
        if (link.block->ended.load() != 0 || WaitForSingleObject(link.process, 0) == WAIT_OBJECT_0)
            markEnded(link, "its process ended");
        else if (link.state.load() == kLinkRunning && !link.hangSignalled.exchange(true))
            SetEvent(link.hangEvent);  // the watcher ends it
        return false;
    }
    PayloadReader answer(area, link.block->answerBytes < kControlBytes ? link.block->answerBytes : kControlBytes);
    const bool ok = link.block->status == 1;
    read(answer, ok);
    return ok;
}

template <class Write>
bool control(IsolatedLink& link, IsolationOp op, Write write) {
    return control(link, op, kControlTimeoutMs, write, [](PayloadReader&, bool) {});
}

void noArgs(PayloadWriter&) {}

void destroyLink(IsolatedLink* link) {
    if (link == nullptr) return;
    // A block still unanswered: the plug-in host gets until the hang bound,
    // then it is ended as hung (its plug-in may never give the block back).
    const std::int64_t since = link->unansweredSinceNs.load(std::memory_order_acquire);
    if (since != 0 && link->process != nullptr && link->state.load() == kLinkRunning) {
        const std::int64_t leftNs = static_cast<std::int64_t>(kHungBlockMs) * 1000000 - (nowNs() - since);
        link->block->moduleSleeping.store(1, std::memory_order_seq_cst);
        while (link->block->reply.load(std::memory_order_seq_cst) != link->audioSeq && nowNs() - since < static_cast<std::int64_t>(kHungBlockMs) * 1000000)
            WaitForSingleObject(link->audioReply, static_cast<DWORD>(leftNs > 0 ? leftNs / 1000000 + 1 : 1));
        link->block->moduleSleeping.store(0, std::memory_order_relaxed);
        if (link->block->reply.load(std::memory_order_acquire) != link->audioSeq) {
            TerminateProcess(link->process, kHungExitCode);
            WaitForSingleObject(link->process, kQuitTimeoutMs);
            zel::logLinef("isolate: %s did not answer for %d ms - its process was ended", link->name.c_str(),
                          static_cast<int>(kHungBlockMs));
            markEnded(*link, "hung");
        }
    }
    if (link->process != nullptr && link->state.load() == kLinkRunning) {
        control(*link, kOpUnload, kQuitTimeoutMs, noArgs, [](PayloadReader&, bool) {});
        if (WaitForSingleObject(link->process, kQuitTimeoutMs) != WAIT_OBJECT_0) TerminateProcess(link->process, 0);
    }
    link->state.store(kLinkClosed);
    if (link->stopEvent != nullptr) SetEvent(link->stopEvent);
    if (link->watcher != nullptr) WaitForSingleObject(link->watcher, INFINITE);
    closeAndClear(link->watcher);
    for (HANDLE* h : {&link->audioRequest, &link->audioReply, &link->controlRequest, &link->controlReply,
                      &link->process, &link->hangEvent, &link->stopEvent})
        closeAndClear(*h);
    if (link->base != nullptr) UnmapViewOfFile(link->base);
    closeAndClear(link->mapping);
    delete link;
}

DWORD WINAPI watcherMain(LPVOID argument) {
    watch(static_cast<IsolatedLink*>(argument));
    return 0;
}

// Starts a plug-in host linked to `owner`, with nothing loaded in it yet. On
// failure the link is gone and `error` says why.
IsolatedLink* launchLink(HostedInstance& owner, const std::string& path, const ClassId& classId, const std::string& name,
                         double rate, std::int32_t block, std::string& error) {
    auto* link = new IsolatedLink();
    link->owner = &owner;
    link->name = name.empty() ? path : name;
    link->path = path;
    link->classId = classId;
    link->rate = rate > 0.0 ? rate : 48000.0;
    link->maxBlock = block >= 1 ? block : 512;
    link->blockWaitNs = blockWaitNs();

    const std::wstring exe = moduleFolder() + L"\\" + zel::widenUtf8(kPluginHostExe);
    if (GetFileAttributesW(exe.c_str()) == INVALID_FILE_ATTRIBUTES) {
        error = std::string("the plug-in host ") + kPluginHostExe + " is missing next to the module";
        destroyLink(link);
        return nullptr;
    }
    wchar_t stem[128];
    swprintf(stem, 128, L"Local\\ZELAnalyzer.isolate.%lu.%u.%llu", GetCurrentProcessId(), ++linkCounter,
             static_cast<unsigned long long>(nowNs()));
    const std::wstring s(stem);
    const std::size_t bytes = isolationMappingBytes(link->maxBlock);
    // The first step that failed, with its system error, for the message. A
    // name that exists already belongs to another process: this link is
    // never shared with it.
    const char* failedStep = nullptr;
    DWORD failedError = 0;
    const auto check = [&](bool ok, const char* step, bool named = true) {
        const DWORD lastError = GetLastError();
        if ((!ok || (named && lastError == ERROR_ALREADY_EXISTS)) && failedStep == nullptr) {
            failedStep = step;
            failedError = lastError;
        }
    };
    link->mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                       static_cast<DWORD>(static_cast<std::uint64_t>(bytes) >> 32),
                                       static_cast<DWORD>(bytes & 0xFFFFFFFFu), (s + L".map").c_str());
    check(link->mapping != nullptr, "mapping");
    if (link->mapping != nullptr) link->base = MapViewOfFile(link->mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    check(link->base != nullptr, "view", false);
    link->audioRequest = CreateEventW(nullptr, FALSE, FALSE, (s + L".areq").c_str());
    check(link->audioRequest != nullptr, "event");
    link->audioReply = CreateEventW(nullptr, FALSE, FALSE, (s + L".arep").c_str());
    check(link->audioReply != nullptr, "event");
    link->controlRequest = CreateEventW(nullptr, FALSE, FALSE, (s + L".creq").c_str());
    check(link->controlRequest != nullptr, "event");
    link->controlReply = CreateEventW(nullptr, FALSE, FALSE, (s + L".crep").c_str());
    check(link->controlReply != nullptr, "event");
    link->hangEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    link->stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    check(link->hangEvent != nullptr && link->stopEvent != nullptr, "event", false);
    if (failedStep != nullptr) {
        error = std::string("could not create the shared memory for the plug-in host (") + failedStep + ", error " +
                std::to_string(failedError) + ")";
        destroyLink(link);
        return nullptr;
    }
    link->block = new (link->base) IsolationBlock{};
    link->block->magic = kIsolationMagic;
    link->block->version = kIsolationVersion;
    link->block->maxBlock = link->maxBlock;
    link->block->hostPid = GetCurrentProcessId();

    std::wstring commandLine = L"\"" + exe + L"\" --stem " + s;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &info)) {
        error = "could not start the plug-in host (" + std::to_string(GetLastError()) + ")";
        destroyLink(link);
        return nullptr;
    }
    CloseHandle(info.hThread);
    link->process = info.hProcess;
    link->watcher = CreateThread(nullptr, 0, &watcherMain, link, 0, nullptr);
    return link;
}

// Starts a plug-in host and loads the class in it. On failure the link is
// destroyed and `error` says why.
IsolatedLink* startLink(HostedInstance& owner, const std::string& path, const ClassId& classId, const std::string& name,
                        double rate, std::int32_t block, std::string& error) {
    IsolatedLink* link = launchLink(owner, path, classId, name, rate, block, error);
    if (link == nullptr) return nullptr;
    LoadAnswer answer{};
    std::string loadError;
    const bool loaded = control(
        *link, kOpLoad, kLoadTimeoutMs,
        [&](PayloadWriter& out) {
            out.text(path);
            out.bytes(classId.data(), classId.size());
            out.put(link->rate);
            out.put(link->maxBlock);
        },
        [&](PayloadReader& in, bool) {
            answer = in.get<LoadAnswer>();
            loadError = in.text();
        });
    if (!loaded) {
        error = !loadError.empty() ? loadError
                : link->state.load() != kLinkRunning ? "plug-in crashed: " + link->name
                                                     : std::string("the plug-in host did not answer");
        destroyLink(link);
        return nullptr;
    }
    owner.latency = answer.latency;
    owner.tail = answer.tail;
    owner.inputBuses = answer.inputBuses;
    owner.outputBuses = answer.outputBuses;
    owner.mainInputMono = answer.mainInputMono != 0;
    owner.sampleRate = link->rate;
    owner.maxBlock = link->maxBlock;
    owner.path = path;
    owner.classId = classId;
    owner.active = true;
    owner.processing = true;
    zel::logLinef("isolate: %s runs in process %lu", link->name.c_str(), static_cast<unsigned long>(GetProcessId(link->process)));
    return link;
}

bool running(const HostedInstance& in) {
    return in.isolated != nullptr && in.isolated->state.load(std::memory_order_acquire) == kLinkRunning;
}

void keepState(IsolatedLink& link, const std::string& text) {
    std::lock_guard<std::mutex> guard(link.stateLock);
    link.savedState = text;
}

}  // namespace

HostedInstance* loadIsolatedInstance(const std::string& path, const ClassId& classId, const std::string& name,
                                     double sampleRate, std::int32_t blockSize, std::string& error) {
    auto* instance = new HostedInstance();
    instance->isolated = startLink(*instance, path, classId, name, sampleRate, blockSize, error);
    if (instance->isolated == nullptr) {
        delete instance;
        return nullptr;
    }
    std::string state;
    if (isolatedSaveState(*instance, state)) keepState(*instance->isolated, state);
    return instance;
}

bool listIsolatedClasses(const std::string& path, std::vector<ModuleClass>& classes, std::string& error) {
    classes.clear();
    error.clear();
    const std::string name = moduleName(path);
    HostedInstance owner;  // only for the link's bookkeeping: nothing is loaded into it
    IsolatedLink* link = launchLink(owner, path, ClassId{}, name, 48000.0, 64, error);
    if (link == nullptr) return false;
    std::string listError;
    const bool listed = control(
        *link, kOpListClasses, kLoadTimeoutMs, [&](PayloadWriter& out) { out.text(path); },
        [&](PayloadReader& in, bool) {
            const auto count = in.get<std::int32_t>();
            for (std::int32_t i = 0; i < count && in.ok(); ++i) {
                ModuleClass c;
                in.bytes(c.classId.data(), c.classId.size());
                c.name = in.text();
                c.vendor = in.text();
                c.category = in.text();
                c.subCategories = in.text();
                c.version = in.text();
                c.isInstrument = in.get<std::int32_t>() != 0;
                if (in.ok()) classes.push_back(std::move(c));
            }
            listError = in.text();
        });
    if (!listed) {
        error = !listError.empty() ? listError
                : link->state.load() != kLinkRunning ? "plug-in crashed: " + link->name
                                                     : std::string("the plug-in host did not answer");
        classes.clear();
    }
    destroyLink(link);
    return listed;
}

bool isolatedEnded(const HostedInstance& in) { return in.isolated != nullptr && !running(in); }

void unloadIsolated(HostedInstance& in) {
    destroyLink(in.isolated);
    in.isolated = nullptr;
    in.active = false;
    in.processing = false;
    in.latency = 0;
    in.path.clear();
}

// Audio thread. Sends the block and waits for its answer no longer than the
// block lasts; anything else (a late answer, an ended plug-in host) leaves
// the buffers as they came, so the node passes its input.
bool processIsolated(HostedInstance& in, float* left, float* right, std::int32_t frames) {
    IsolatedLink& link = *in.isolated;
    IsolationBlock& b = *link.block;
    if (frames < 1 || left == nullptr || link.state.load(std::memory_order_acquire) != kLinkRunning ||
        b.ended.load(std::memory_order_acquire) != 0)
        return false;
    if (link.outstanding) {
        if (b.reply.load(std::memory_order_acquire) != link.audioSeq) return false;  // still late
        link.outstanding = false;
        link.unansweredSinceNs.store(0, std::memory_order_release);
    }
    if (const std::int32_t asked = b.restartRequests.exchange(0, std::memory_order_acq_rel))
        in.restartRequests.fetch_or(asked, std::memory_order_acq_rel);

    for (std::int32_t done = 0; done < frames;) {
        const std::int32_t n = frames - done < link.maxBlock ? frames - done : link.maxBlock;
        const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(float);
        std::memcpy(isolationChannel(link.base, link.maxBlock, 0, 0), left + done, bytes);
        std::memcpy(isolationChannel(link.base, link.maxBlock, 0, 1), (right != nullptr ? right : left) + done, bytes);
        std::int32_t fed = 1;
        const std::int32_t buses = in.inputBuses < kIsolationBuses ? in.inputBuses : kIsolationBuses;
        for (std::int32_t bus = 1; bus < buses; ++bus) {
            const SideInput& side = in.sideInputs[static_cast<std::size_t>(bus)];
            if (side.left == nullptr) continue;
            std::memcpy(isolationChannel(link.base, link.maxBlock, bus, 0), side.left + done, bytes);
            std::memcpy(isolationChannel(link.base, link.maxBlock, bus, 1), (side.right != nullptr ? side.right : side.left) + done, bytes);
            fed |= 1 << bus;
        }
        b.inputsFed = fed;
        b.frames = n;
        b.changeCount = 0;
        if (in.lock.try_lock()) {  // changes queued here go with the block; a busy list waits for the next
            for (std::int32_t i = 0; i < in.pendingCount && i < kIsolationChanges; ++i)
                b.changes[i] = IsolationChange{in.pending[static_cast<std::size_t>(i)].id, 0,
                                               in.pending[static_cast<std::size_t>(i)].value};
            b.changeCount = in.pendingCount < kIsolationChanges ? in.pendingCount : kIsolationChanges;
            in.pendingCount = 0;
            in.lock.unlock();
        }
        const std::uint32_t seq = ++link.audioSeq;
        const DWORD processor = GetCurrentProcessorNumber();
        b.moduleProcessor.store(processor, std::memory_order_relaxed);
        b.request.store(seq, std::memory_order_seq_cst);
        if (b.hostSleeping.load(std::memory_order_seq_cst) != 0) SetEvent(link.audioRequest);
        link.outstanding = true;
        const std::int64_t sent = nowNs();
        link.unansweredSinceNs.store(sent, std::memory_order_release);

        // The bound: this block's duration (or the wait the environment sets).
        const std::int64_t boundNs = link.blockWaitNs > 0 ? link.blockWaitNs
                                                          : static_cast<std::int64_t>(static_cast<double>(n) * 1e9 / link.rate);
        const std::int64_t deadline = sent + boundNs;
        // Spinning is no use while the plug-in host's block thread waits
        // for this very processor.
        const std::int64_t spinNs =
            link.nap != nullptr && b.hostProcessor.load(std::memory_order_relaxed) == processor ? 0 : kSpinNs;
        bool answered = false;
        while (!answered) {
            answered = b.reply.load(std::memory_order_acquire) == seq;
            if (answered || b.ended.load(std::memory_order_acquire) != 0) break;
            const std::int64_t now = nowNs();
            if (now >= deadline) break;
            if (now - sent < spinNs) {
                YieldProcessor();
                continue;
            }
            // Close to the bound the wait spins: a nap or a timed wait may end
            // that much after it is due.
            if (link.nap != nullptr) {
                if (deadline - now > kNapMarginNs)
                    link.nap();
                else
                    YieldProcessor();
                continue;
            }
            const std::int64_t leftMs = (deadline - now) / 1000000 - 1;
            if (leftMs <= 0) {
                YieldProcessor();
                continue;
            }
            b.moduleSleeping.store(1, std::memory_order_seq_cst);
            if (b.reply.load(std::memory_order_seq_cst) != seq) WaitForSingleObject(link.audioReply, static_cast<DWORD>(leftMs));
            b.moduleSleeping.store(0, std::memory_order_relaxed);
        }
        if (!answered) return false;
        link.outstanding = false;
        link.unansweredSinceNs.store(0, std::memory_order_release);
        if (b.result != 1) return false;
        std::memcpy(left + done, isolationChannel(link.base, link.maxBlock, 0, 0), bytes);
        if (right != nullptr) std::memcpy(right + done, isolationChannel(link.base, link.maxBlock, 0, 1), bytes);
        done += n;
    }
    return true;
}

std::int32_t serviceIsolatedRestart(HostedInstance& in) {
    const std::int32_t flags = in.restartRequests.exchange(0, std::memory_order_acq_rel);
    IsolatedLink* link = in.isolated;
    if (link == nullptr) return 0;
    std::int32_t acted = 0;
    if (!running(in)) return (flags & kHostProcessEnded) != 0 ? kHostProcessEnded : 0;
    const std::int32_t plugInFlags = flags & ~kHostProcessEnded;
    if (plugInFlags == 0) return 0;
    control(
        *link, kOpServiceRestart, kLoadTimeoutMs, noArgs,
        [&](PayloadReader& answer, bool) {
            acted = answer.get<std::int32_t>();
            in.latency = answer.get<std::int32_t>();
            in.tail = answer.get<std::uint32_t>();
        });
    if (!running(in)) return kHostProcessEnded;
    return acted;
}

std::int32_t isolatedParameterCount(HostedInstance& in) {
    std::int32_t count = 0;
    if (running(in))
        control(*in.isolated, kOpParameterCount, kControlTimeoutMs, noArgs,
                [&](PayloadReader& answer, bool) { count = answer.get<std::int32_t>(); });
    return count;
}

namespace {
void readDescription(PayloadReader& in, ParameterDescription& d) {
    d.id = in.get<std::uint32_t>();
    d.title = in.text();
    d.units = in.text();
    d.stepCount = in.get<std::int32_t>();
    d.defaultValue = in.get<double>();
    d.flags = in.get<std::int32_t>();
    d.currentValue = in.get<double>();
}
}  // namespace

bool isolatedDescribe(HostedInstance& in, std::int32_t index, ParameterDescription& out) {
    return running(in) && control(*in.isolated, kOpDescribe, kControlTimeoutMs,
                                  [&](PayloadWriter& w) { w.put(index); },
                                  [&](PayloadReader& r, bool ok) {
                                      if (ok) readDescription(r, out);
                                  });
}

bool isolatedSetParameter(HostedInstance& in, std::uint32_t id, double value) {
    return running(in) && control(*in.isolated, kOpSetParameter, [&](PayloadWriter& w) {
               w.put(id);
               w.put(value);
           });
}

bool isolatedSetFromText(HostedInstance& in, std::uint32_t id, const std::string& text) {
    return running(in) && control(*in.isolated, kOpSetFromText, [&](PayloadWriter& w) {
               w.put(id);
               w.text(text);
           });
}

std::string isolatedParameterText(HostedInstance& in, std::uint32_t id, double value) {
    std::string text;
    if (running(in))
        control(
            *in.isolated, kOpParameterText, kControlTimeoutMs,
            [&](PayloadWriter& w) {
                w.put(id);
                w.put(value);
            },
            [&](PayloadReader& r, bool) { text = r.text(); });
    return text;
}

std::string isolatedCurrentText(HostedInstance& in, std::uint32_t id) {
    std::string text;
    if (running(in))
        control(
            *in.isolated, kOpCurrentText, kControlTimeoutMs, [&](PayloadWriter& w) { w.put(id); },
            [&](PayloadReader& r, bool) { text = r.text(); });
    return text;
}

bool isolatedFind(HostedInstance& in, const std::string& text, std::uint32_t& id, std::int32_t& index) {
    return running(in) && control(
                              *in.isolated, kOpFind, kControlTimeoutMs, [&](PayloadWriter& w) { w.text(text); },
                              [&](PayloadReader& r, bool ok) {
                                  const auto foundId = r.get<std::uint32_t>();
                                  const auto foundIndex = r.get<std::int32_t>();
                                  if (!ok) return;
                                  id = foundId;
                                  index = foundIndex;
                              });
}

bool isolatedParamList(HostedInstance& in, std::int32_t& count, std::vector<IsolatedParam>& out) {
    out.clear();
    count = 0;
    return running(in) && control(*in.isolated, kOpParamList, kControlTimeoutMs, noArgs, [&](PayloadReader& r, bool ok) {
               if (!ok) return;
               count = r.get<std::int32_t>();
               for (std::int32_t i = 0; i < count && r.ok(); ++i) {
                   const auto described = r.get<std::int32_t>();
                   IsolatedParam p;
                   readDescription(r, p.description);
                   p.displayText = r.text();
                   p.defaultText = r.text();
                   if (described == 1) out.push_back(std::move(p));
               }
           });
}

// A plug-in host that ended gives the state last saved or restored, so a
// project saved after a crash keeps what the plug-in had.
bool isolatedSaveState(HostedInstance& in, std::string& text) {
    if (in.isolated == nullptr) return false;
    if (!running(in)) {
        std::lock_guard<std::mutex> guard(in.isolated->stateLock);
        if (in.isolated->savedState.empty()) return false;
        text = in.isolated->savedState;
        return true;
    }
    std::string saved;
    const bool ok = control(*in.isolated, kOpSaveState, kControlTimeoutMs, noArgs,
                            [&](PayloadReader& r, bool) { saved = r.text(); });
    if (!ok) return isolatedEnded(in) ? isolatedSaveState(in, text) : false;
    keepState(*in.isolated, saved);
    text = std::move(saved);
    return true;
}

bool isolatedRestoreState(HostedInstance& in, const std::string& text) {
    if (in.isolated == nullptr) return false;
    if (!running(in)) {
        keepState(*in.isolated, text);  // given back by a restart
        return false;
    }
    const bool ok = control(*in.isolated, kOpRestoreState, [&](PayloadWriter& w) { w.text(text); });
    if (ok) keepState(*in.isolated, text);
    return ok;
}

namespace {
// A plug-in host that left a request unanswered is ending (it crashed, or
// the watcher ends it as hung): its windows go with it, and nobody may wait
// on them meanwhile, so this waits for the process to be gone.
void awaitEnding(IsolatedLink& link) {
    if (link.process == nullptr || (link.state.load() == kLinkRunning && !link.hangSignalled.load())) return;
    WaitForSingleObject(link.process, kHungBlockMs + kQuitTimeoutMs);
}
}  // namespace

bool isolatedOpenEditor(HostedInstance& in, const std::string& title, std::uint64_t frame, IsolatedView& out,
                        std::string& error) {
    if (!running(in)) {
        error = in.isolated != nullptr ? "plug-in crashed: " + in.isolated->name : std::string("no plugin instance");
        return false;
    }
    EditorAnswer answer{};
    std::string text;
    const bool ok = control(
        *in.isolated, kOpOpenEditor, kControlTimeoutMs,
        [&](PayloadWriter& w) {
            w.text(title);
            w.put(frame);
        },
        [&](PayloadReader& r, bool) {
            answer = r.get<EditorAnswer>();
            text = r.text();
        });
    if (!ok) {
        awaitEnding(*in.isolated);
        error = !running(in) ? "plug-in crashed: " + in.isolated->name
                : text.empty() ? std::string("the plug-in host did not open the editor")
                               : text;
        return false;
    }
    if (!text.empty()) error = text;  // attached() refused, the open went on
    out.placement = answer.placement;
    out.width = answer.width;
    out.height = answer.height;
    out.window = answer.window;
    return true;
}

void isolatedCloseEditor(HostedInstance& in) {
    if (in.isolated == nullptr || !running(in)) return;
    // Refused from inside another request of this thread: the frame goes
    // without waiting, and the view stays until the plug-in host ends.
    control(*in.isolated, kOpCloseEditor, noArgs);
    awaitEnding(*in.isolated);
}

}  // namespace vst3host
