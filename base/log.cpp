#include "base/log.h"
#include "base/log_values.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "base/audio_thread.h"
#include "base/env.h"
#include "base/file_io.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace zel {

namespace {

enum LogFile { kWireLog = 0, kHostLog = 1 };

// ------------------------------------------------------------ platform bits

struct Stamp {
    long long unixMs = 0;  // wall clock, converted to local time when written
};

Stamp nowStamp() {
    using namespace std::chrono;
    return Stamp{duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count()};
}

unsigned long currentProcessId() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

unsigned long currentThreadId() {
#ifdef _WIN32
    return GetCurrentThreadId();
#else
    return static_cast<unsigned long>(syscall(SYS_gettid));
#endif
}

void localClock(const Stamp& s, int& h, int& m, int& sec, int& ms) {
    std::time_t t = static_cast<std::time_t>(s.unixMs / 1000);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    h = tm.tm_hour;
    m = tm.tm_min;
    sec = tm.tm_sec;
    ms = static_cast<int>(s.unixMs % 1000);
}

std::string logPath(LogFile file) {
    return joinPath(tempFolder(), file == kWireLog ? "zel_wire.log" : "zel_host.log");
}

void writeWireLine(const Stamp& stamp, unsigned long tid, const char* text) {
    int h, m, s, ms;
    localClock(stamp, h, m, s, ms);
    char head[96];
    int n = std::snprintf(head, sizeof head, "%02d:%02d:%02d.%03d p%lu t%lu ", h, m, s, ms, currentProcessId(), tid);
    std::string line(head, n > 0 ? static_cast<size_t>(n) : 0);
    line += text;
    line += '\n';
    appendFile(logPath(kWireLog), line.data(), line.size());
}

void writeHostLine(const char* text) {
    std::string line(text);
    line += '\n';
    appendFile(logPath(kHostLog), line.data(), line.size());
}

// ------------------------------------------------------------ audio-thread queue
//
// Lines logged on the audio thread are not written there: they go into a
// bounded lock-free queue (many producers, one consumer) with the moment and
// thread they were logged on, and a writer thread appends them to the file.
// A full queue drops the line and counts it.

constexpr size_t kQueueSlots = 256;
constexpr size_t kSlotText = 240;

struct Slot {
    std::atomic<size_t> sequence{0};
    Stamp stamp;
    unsigned long tid = 0;
    LogFile file = kWireLog;
    LogFormatter formatter = nullptr;  // set: the line is `format` with `values`
    const char* format = nullptr;
    LogValue values[kMaxLogValues];
    char text[kSlotText];
};

struct AudioLogQueue {
    Slot slots[kQueueSlots];
    std::atomic<size_t> head{0};  // next slot to fill
    size_t tail = 0;              // next slot to drain (writer only)
    std::atomic<unsigned> dropped{0};

    AudioLogQueue() {
        for (size_t i = 0; i < kQueueSlots; ++i) slots[i].sequence.store(i, std::memory_order_relaxed);
    }

    bool push(LogFile file, const char* text) { return push(file, text, nullptr, nullptr, 0); }

    bool push(LogFile file, const char* text, LogFormatter formatter, const LogValue* values, int count) {
        size_t pos = head.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = slots[pos % kQueueSlots];
            size_t seq = slot.sequence.load(std::memory_order_acquire);
            if (seq == pos) {
                if (head.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
            } else if (seq < pos) {
                dropped.fetch_add(1, std::memory_order_relaxed);
                return false;
            } else {
                pos = head.load(std::memory_order_relaxed);
            }
        }
        Slot& slot = slots[pos % kQueueSlots];
        slot.stamp = nowStamp();
        slot.tid = currentThreadId();
        slot.file = file;
        slot.formatter = formatter;
        if (formatter != nullptr) {
            slot.format = text;
            for (int i = 0; i < count && i < kMaxLogValues; ++i) slot.values[i] = values[i];
            slot.sequence.store(pos + 1, std::memory_order_release);
            return true;
        }
        size_t n = std::strlen(text);
        if (n > kSlotText - 1) n = kSlotText - 1;
        std::memcpy(slot.text, text, n);
        slot.text[n] = '\0';
        slot.sequence.store(pos + 1, std::memory_order_release);
        return true;
    }

    // Writer thread only. Returns the number of lines written.
    size_t drain() {
        size_t written = 0;
        for (;;) {
            Slot& slot = slots[tail % kQueueSlots];
            if (slot.sequence.load(std::memory_order_acquire) != tail + 1) break;
            if (slot.formatter != nullptr) slot.formatter(slot.text, sizeof slot.text, slot.format, slot.values);
            if (slot.file == kWireLog) writeWireLine(slot.stamp, slot.tid, slot.text);
            else writeHostLine(slot.text);
            slot.sequence.store(tail + kQueueSlots, std::memory_order_release);
            ++tail;
            ++written;
        }
        unsigned lost = dropped.exchange(0, std::memory_order_relaxed);
        if (lost) {
            char msg[80];
            std::snprintf(msg, sizeof msg, "log: %u audio-thread lines dropped (queue full)", lost);
            writeWireLine(nowStamp(), currentThreadId(), msg);
        }
        return written;
    }

    bool empty() const {
        return slots[tail % kQueueSlots].sequence.load(std::memory_order_acquire) != tail + 1;
    }
};

AudioLogQueue& audioQueue() {
    static AudioLogQueue q;
    return q;
}

// The writer runs while there is audio-thread logging to serve. It is started
// from a non-audio thread (every ordinary log call makes sure it runs). On
// Windows it holds a reference on the module it lives in, so a host that
// unloads the module without the shutdown export cannot unmap its code.
struct Writer {
    std::mutex mutex;  // never taken on the audio thread
    std::condition_variable wake;
    std::atomic<bool> running{false};
    bool stopRequested = false;
    size_t drained = 0;  // lines written so far, for flushLog
};

Writer& writer() {
    static Writer* w = new Writer();  // outlives static destruction on purpose
    return *w;
}

// The audio threads cannot wake the writer, so it looks at their queue:
// every 5 ms while lines come, and less often the longer none has come, up
// to every 40 ms. Under Wine each timed wait is a round trip through the
// wineserver, and looking every 5 ms forever kept a fifth of a core busy in
// every process that logs. A flush or a stop wakes it at once.
constexpr int kFirstLookMs = 5;
constexpr int kLongestLookMs = 40;

void writerLoop() {
    Writer& w = writer();
    AudioLogQueue& q = audioQueue();
    std::unique_lock<std::mutex> lock(w.mutex);
    int lookMs = kFirstLookMs;
    while (!w.stopRequested) {
        lock.unlock();
        size_t n = q.drain();
        lock.lock();
        w.drained += n;
        w.wake.notify_all();
        lookMs = n != 0 ? kFirstLookMs : std::min(lookMs * 2, kLongestLookMs);
        w.wake.wait_for(lock, std::chrono::milliseconds(lookMs));
    }
    lock.unlock();
    size_t n = q.drain();
    lock.lock();
    w.drained += n;
    w.running.store(false);
    w.wake.notify_all();
}

#ifdef _WIN32
DWORD WINAPI writerThreadMain(LPVOID) {
    writerLoop();
    HMODULE self = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&writerThreadMain), &self) &&
        self != GetModuleHandleW(nullptr)) {
        FreeLibraryAndExitThread(self, 0);
    }
    return 0;
}
#endif

void ensureWriter() {
    Writer& w = writer();
    if (w.running.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(w.mutex);
    if (w.running.load()) return;
    w.stopRequested = false;
    w.running.store(true);
#ifdef _WIN32
    HMODULE self = nullptr;
    // One module reference for the writer's lifetime (released as it exits).
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&writerThreadMain), &self);
    HANDLE h = CreateThread(nullptr, 0, writerThreadMain, nullptr, 0, nullptr);
    if (h) {
        CloseHandle(h);
    } else {
        if (self && self != GetModuleHandleW(nullptr)) FreeLibrary(self);
        w.running.store(false);
    }
#else
    std::thread(writerLoop).detach();
#endif
}

bool hostDebugEnabled() {
    static const bool enabled = [] {
        auto v = envVar("ZEL_HOST_DEBUG");
        return v && !v->empty() && (*v)[0] == '1';
    }();
    return enabled;
}

}  // namespace

std::string tempFolder() {
    auto t = envVar("TEMP");
    if (!t || t->empty()) return ".";
    return *t;
}

void logLine(const char* text) {
    if (!text) return;
    if (inAudioCallback()) {
        audioQueue().push(kWireLog, text);
        return;
    }
    ensureWriter();
    writeWireLine(nowStamp(), currentThreadId(), text);
}

void logLinef(const char* format, ...) {
    char buf[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    logLine(buf);
}

void logValuesWith(const char* format, LogFormatter formatter, const LogValue* values, int count) {
    if (format == nullptr || formatter == nullptr) return;
    if (inAudioCallback()) {
        audioQueue().push(kWireLog, format, formatter, values, count);
        return;
    }
    char line[kSlotText];
    formatter(line, sizeof line, format, values);
    logLine(line);
}

void hostDebug(const char* format, ...) {
    if (!hostDebugEnabled() || !format) return;
    char buf[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (inAudioCallback()) {
        audioQueue().push(kHostLog, buf);
        return;
    }
    ensureWriter();
    writeHostLine(buf);
}

void hostDebugText(const char* text) { hostDebug("%s", text ? text : ""); }

void flushLog() {
    AudioLogQueue& q = audioQueue();
    if (q.empty()) return;
    ensureWriter();
    Writer& w = writer();
    std::unique_lock<std::mutex> lock(w.mutex);
    w.wake.notify_all();
    w.wake.wait_for(lock, std::chrono::seconds(2), [&] { return q.empty() || !w.running.load(); });
}

void stopLogWriter() {
    Writer& w = writer();
    std::unique_lock<std::mutex> lock(w.mutex);
    if (!w.running.load()) return;
    w.stopRequested = true;
    w.wake.notify_all();
    w.wake.wait_for(lock, std::chrono::seconds(2), [&] { return !w.running.load(); });
}

}  // namespace zel
