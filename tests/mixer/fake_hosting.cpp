// Stand-in for plug-in hosting in the native mixer tests.
//   "fake:half"  loads; processing halves both channels.
//   "fake:fails" loads; every processing call reports failure, buffers untouched.
//   "fake:slow"  loads; processing takes 1 ms, then halves both channels.
//   anything else fails to load with "fake: no such module".
#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "vst3host/hosted_instance.h"

namespace {

// Records, for each hosted instance address, the module path it was loaded with, in a process-wide
// map guarded by one mutex. Loading first unloads, then records the path and sets latency to 16;
// unloading, also run by the destructor, erases the entry and sets latency to 0. Processing looks
// the path up on every call, so behaviour follows the last successful load. Most parameter, state,
// editor and instance-thread calls report nothing or failure, and jobs run directly on the
// caller's thread.
std::mutex& mapLock() {
    static std::mutex lock;
    return lock;
}

// Keyed by address, so an entry must be erased before its instance is freed; the destructor's
// unload does this.
std::map<const vst3host::HostedInstance*, std::string>& loaded() {
    static std::map<const vst3host::HostedInstance*, std::string> map;
    return map;
}

// Returns a copy taken under the lock, or an empty string for an instance that is not loaded.
std::string pathOf(const vst3host::HostedInstance& instance) {
    std::lock_guard<std::mutex> guard(mapLock());
    auto it = loaded().find(&instance);
    return it == loaded().end() ? std::string() : it->second;
}

}  // namespace

namespace vst3host {

HostedInstance::~HostedInstance() { unloadInstance(*this); }

bool loadInstance(HostedInstance& instance, const std::string& path, const ClassId&, double, std::int32_t,
                  std::string& error) {
    // Unloading first means a rejected path leaves the instance unloaded rather than still holding
    // its earlier path.
    unloadInstance(instance);
    if (path != "fake:half" && path != "fake:fails" && path != "fake:slow") {
        error = "fake: no such module";
        return false;
    }
    std::lock_guard<std::mutex> guard(mapLock());
    loaded()[&instance] = path;
    instance.latency = 16;
    return true;
}

void unloadInstance(HostedInstance& instance) {
    std::lock_guard<std::mutex> guard(mapLock());
    loaded().erase(&instance);
    instance.latency = 0;
}

bool processInstance(HostedInstance& instance, float* left, float* right, std::int32_t frames) {
    const std::string path = pathOf(instance);
    // Spins on the steady clock for 1 ms, then falls through to the same halving as "fake:half".
    if (path == "fake:slow") {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
        while (std::chrono::steady_clock::now() < until) {
        }
    } else if (path != "fake:half") {
        // An unloaded instance, whose path is empty, also lands here.
        return false;
    }
    for (std::int32_t i = 0; i < frames; ++i) {
        left[i] *= 0.5f;
        // A null right buffer is treated as mono; left is assumed non-null whenever frames is
        // positive.
        if (right != nullptr) right[i] *= 0.5f;
    }
    return true;
}

void setSideInput(HostedInstance&, std::int32_t, const float*, const float*) {}
bool runOnInstanceThread(HostedInstance& instance, const std::function<void(HostedInstance&)>& job, std::int32_t) {
    job(instance);
    return true;
}
// Gives 3 for any loaded path and 0 when nothing is loaded.
std::int32_t parameterCount(HostedInstance& instance) { return pathOf(instance).empty() ? 0 : 3; }
bool describeParameter(HostedInstance&, std::int32_t, ParameterDescription&) { return false; }
bool setParameter(HostedInstance&, std::uint32_t, double) { return false; }
bool setParameterFromText(HostedInstance&, std::uint32_t, const std::string&) { return false; }
std::string parameterText(HostedInstance&, std::uint32_t, double) { return {}; }
std::string currentParameterText(HostedInstance&, std::uint32_t) { return {}; }
bool findParameter(HostedInstance&, const std::string&, std::uint32_t&, std::int32_t&) { return false; }
void queueParameterChange(HostedInstance&, std::uint32_t, double) {}
bool saveInstanceState(HostedInstance&, std::string&) { return false; }
bool restoreInstanceState(HostedInstance&, const std::string&) { return false; }
vst3::IPlugView* createEditorView(HostedInstance&) { return nullptr; }

InstanceThread* loadOnInstanceThread(const std::string&, const ClassId&, double, std::int32_t, std::string& error,
                                     bool& busy, std::int32_t) {
    // Clearing busy lets callers tell this plain failure from a busy refusal.
    busy = false;
    error = "fake: no instance threads";
    return nullptr;
}

HostedInstance* threadInstance(InstanceThread*) { return nullptr; }

// Deleting runs the destructor, which erases the instance's map entry.
void releaseInstance(HostedInstance* instance) { delete instance; }

}  // namespace vst3host
