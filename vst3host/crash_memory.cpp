#include "vst3host/crash_memory.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>

#include "base/env.h"
#include "base/file_io.h"
#include "base/json.h"
#include "base/log.h"

namespace vst3host {

namespace {

constexpr std::uint32_t kMarkMagic = 0x324B524Du;  // "MRK2"
constexpr int kMarkSlots = 128;

struct MarkSlot {
    std::uint8_t classId[16];
    char name[44];
    std::atomic<std::int32_t> state;  // kMarkIdle, kMarkLoading, kMarkProcessing
    std::int32_t used;                // 1 while an instance holds the slot
};

struct MarkFile {
    std::uint32_t magic;
    std::uint32_t pid;
    std::uint64_t started;  // the process's creation time: process ids are reused
    MarkSlot slots[kMarkSlots];
};

std::string folder() {
    const auto appData = zel::envVar("APPDATA");
    return appData && !appData->empty() ? zel::joinPath(*appData, "ZELAnalyzer") : std::string();
}

std::string memoryPath() { return zel::joinPath(folder(), "plugin_crashes.json"); }

std::uint64_t startedAt(HANDLE process) {
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(process, &created, &ended, &kernel, &user)) return 0;
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::string hex(const std::uint8_t* bytes) {
    std::string out;
    char two[3];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

struct Marks {
    std::mutex lock;  // guards everything but the slots' state; never the audio thread
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE mapping = nullptr;
    MarkFile* view = nullptr;
    std::string path;
    bool opened = false;
    bool disabled = false;

    bool memoryRead = false;       // plugin_crashes.json was read
    zel::JsonValue memory;         // {"classes": [{"cid", "name", "told"}]}
};

Marks& marks() {
    static Marks* m = new Marks();  // never destroyed: instances may unload during static teardown
    return *m;
}

void readMemoryLocked(Marks& m);
bool takeInLocked(Marks& m, const std::string& path);

bool openLocked(Marks& m) {
    if (m.opened || m.disabled) return m.view != nullptr;
    m.opened = true;
    const std::string dir = folder();
    if (dir.empty()) return false;
    zel::makeDirectory(dir);
    m.path = zel::joinPath(dir, "inflight_" + std::to_string(GetCurrentProcessId()) + ".bin");
    // A file that an ended process with this process's id left is taken in
    // before it is replaced.
    readMemoryLocked(m);
    if (takeInLocked(m, m.path)) zel::writeFileReplacing(memoryPath(), zel::writeJson(m.memory));
    m.file = CreateFileA(m.path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m.file == INVALID_HANDLE_VALUE) return false;
    m.mapping = CreateFileMappingA(m.file, nullptr, PAGE_READWRITE, 0, sizeof(MarkFile), nullptr);
    if (m.mapping != nullptr) m.view = static_cast<MarkFile*>(MapViewOfFile(m.mapping, FILE_MAP_WRITE, 0, 0, sizeof(MarkFile)));
    if (m.view == nullptr) return false;
    std::memset(static_cast<void*>(m.view), 0, sizeof(MarkFile));
    m.view->pid = GetCurrentProcessId();
    m.view->started = startedAt(GetCurrentProcess());
    m.view->magic = kMarkMagic;
    return true;
}

// Whether the process that wrote a marker file still runs: its id names a
// running process that was started when the file's writer was.
bool writerAlive(std::uint32_t pid, std::uint64_t started) {
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return false;
    const bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT && startedAt(process) == started;
    CloseHandle(process);
    return alive;
}

zel::JsonValue* classesOf(zel::JsonValue& memory) {
    if (!memory.isObject()) memory = zel::JsonValue::object();
    if (zel::arrayMember(memory, "classes") == nullptr) zel::setMember(memory, "classes", zel::JsonValue::array());
    return const_cast<zel::JsonValue*>(zel::arrayMember(memory, "classes"));
}

bool remembered(zel::JsonValue& memory, const std::string& cid) {
    for (const zel::JsonValue& item : classesOf(memory)->items)
        if (zel::stringMember(item, "cid", "") == cid) return true;
    return false;
}

// Whether a record names the module: its own, or one of a class of it (a
// class's record carries its module's name).
bool rememberedModule(zel::JsonValue& memory, const std::string& name) {
    for (const zel::JsonValue& item : classesOf(memory)->items)
        if (zel::stringMember(item, "name", "") == name) return true;
    return false;
}

void readMemoryLocked(Marks& m) {
    if (m.memoryRead) return;
    m.memoryRead = true;
    std::string text;
    if (zel::readFile(memoryPath(), text)) m.memory = zel::parseJson(text);
    classesOf(m.memory);
}

// Takes in the classes a marker file of an ended process names and removes
// the file; whether the memory changed. A file of a running process is left.
bool takeInLocked(Marks& m, const std::string& path) {
    std::string bytes;
    if (!zel::readFile(path, bytes) || bytes.size() < sizeof(MarkFile)) return false;
    MarkFile left;
    std::memcpy(static_cast<void*>(&left), bytes.data(), sizeof(MarkFile));
    if (left.magic != kMarkMagic || (m.view != nullptr && path == m.path) || writerAlive(left.pid, left.started)) return false;
    bool changed = false;
    for (const MarkSlot& slot : left.slots) {
        if (!slot.used || slot.state.load() == kMarkIdle) continue;
        // A slot without a class id marked a module loaded only to list its classes.
        const bool wholeModule = std::all_of(std::begin(slot.classId), std::end(slot.classId),
                                             [](std::uint8_t b) { return b == 0; });
        const std::string cid = wholeModule ? std::string() : hex(slot.classId);
        const std::string name(slot.name, strnlen(slot.name, sizeof slot.name));
        zel::logLinef("isolate: %s was %s when the DAW last ended abnormally - it runs in its own process from now on",
                      name.c_str(), slot.state.load() == kMarkLoading ? "loading" : "processing");
        if (wholeModule ? rememberedModule(m.memory, name) : remembered(m.memory, cid)) continue;
        zel::JsonValue item = zel::JsonValue::object();
        if (!wholeModule) zel::setMember(item, "cid", zel::JsonValue(cid));
        zel::setMember(item, "name", zel::JsonValue(name));
        zel::setMember(item, "told", zel::JsonValue(false));
        zel::pushItem(*classesOf(m.memory), item);
        changed = true;
    }
    DeleteFileA(path.c_str());
    return changed;
}

// Reads the crash memory and takes in what processes that ended abnormally
// left; looked for at every call, so that a process that ended meanwhile (a
// child process, another DAW) counts at once.
void loadLocked(Marks& m) {
    readMemoryLocked(m);
    const std::string dir = folder();
    if (dir.empty()) return;
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(zel::joinPath(dir, "inflight_*.bin").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    bool changed = false;
    do {
        changed = takeInLocked(m, zel::joinPath(dir, found.cFileName)) || changed;
    } while (FindNextFileA(find, &found));
    FindClose(find);
    if (changed) zel::writeFileReplacing(memoryPath(), zel::writeJson(m.memory));
}

}  // namespace

std::int32_t claimCrashMark(const ClassId& classId, const std::string& name) {
    Marks& m = marks();
    std::lock_guard<std::mutex> guard(m.lock);
    if (!openLocked(m)) return -1;
    for (std::int32_t i = 0; i < kMarkSlots; ++i) {
        MarkSlot& slot = m.view->slots[i];
        if (slot.used) continue;
        std::memcpy(slot.classId, classId.data(), 16);
        std::memset(slot.name, 0, sizeof slot.name);
        std::memcpy(slot.name, name.data(), name.size() < sizeof slot.name - 1 ? name.size() : sizeof slot.name - 1);
        slot.state.store(kMarkLoading, std::memory_order_release);
        slot.used = 1;
        return i;
    }
    return -1;
}

void setCrashMark(std::int32_t slot, std::int32_t state) {
    MarkFile* view = marks().view;  // set once, before any slot was handed out
    if (slot >= 0 && slot < kMarkSlots && view != nullptr) view->slots[slot].state.store(state, std::memory_order_release);
}

void releaseCrashMark(std::int32_t slot) {
    Marks& m = marks();
    std::lock_guard<std::mutex> guard(m.lock);
    if (slot < 0 || slot >= kMarkSlots || m.view == nullptr) return;
    m.view->slots[slot].state.store(kMarkIdle, std::memory_order_release);
    m.view->slots[slot].used = 0;
}

void closeCrashMarks() {
    Marks& m = marks();
    std::lock_guard<std::mutex> guard(m.lock);
    if (m.view == nullptr) return;
    UnmapViewOfFile(m.view);
    m.view = nullptr;
    CloseHandle(m.mapping);
    CloseHandle(m.file);
    m.mapping = nullptr;
    m.file = INVALID_HANDLE_VALUE;
    DeleteFileA(m.path.c_str());
}

void disableCrashMarks() {
    Marks& m = marks();
    std::lock_guard<std::mutex> guard(m.lock);
    m.disabled = true;
}

bool crashedBefore(const ClassId& classId) {
    Marks& m = marks();
    std::lock_guard<std::mutex> guard(m.lock);
    loadLocked(m);
    return remembered(m.memory, hex(classId.data()));
}

bool moduleCrashedBefore(const std::string& name) {
    Marks& m = marks();
    std::lock_guard<std::mutex> guard(m.lock);
    loadLocked(m);
    return rememberedModule(m.memory, name);
}

std::vector<std::string> takeCrashNotices() {
    Marks& m = marks();
    std::lock_guard<std::mutex> guard(m.lock);
    loadLocked(m);
    std::vector<std::string> names;
    for (zel::JsonValue& item : classesOf(m.memory)->items) {
        const zel::JsonValue* told = item.find("told");
        if (told != nullptr && told->isBool() && told->boolean) continue;
        names.push_back(zel::stringMember(item, "name", ""));
        zel::setMember(item, "told", zel::JsonValue(true));
    }
    if (!names.empty()) zel::writeFileReplacing(memoryPath(), zel::writeJson(m.memory));
    return names;
}

}  // namespace vst3host
