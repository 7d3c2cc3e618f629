// A stand-in for plug-in hosting in the native build: every "fake:" path but
// "fake:fail" loads a stereo gain whose parameter 0 "Gain" scales by twice its
// normalised value and reads and takes dB text; it also has a stepped "Mode"
// (24 steps) and "Fine Steps" (25 steps). "fake:empty" loads with no
// parameters at all.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "vst3host/hosted_instance.h"

namespace {

// One parameter of the fake plug-in. steps 0 marks a continuous parameter. Otherwise steps is the
// count above zero, so Mode has 25 positions, 0 through 24.
struct FakeParam {
    std::uint32_t id;
    const char* title;
    const char* units;
    std::int32_t steps;
    double defaultValue;
};

// The ids 0, 5 and 6 differ from the table indexes, so describeParameter (by index) and
// setParameter (by id) cannot be swapped. Gain's default of 0.5 gives a factor of 1.0, which is 0
// dB.
const FakeParam kParams[] = {{0, "Gain", "dB", 0, 0.5}, {5, "Mode", "", 24, 0.0}, {6, "Fine Steps", "", 25, 0.0}};

// State for one loaded instance; values is keyed by parameter id.
struct FakeState {
    bool empty = false;
    std::map<std::uint32_t, double> values;
};

// Function-local statics exist from first use. Every accessor below takes this lock before
// touching the map.
std::mutex& mapLock() {
    static std::mutex lock;
    return lock;
}

// Keyed by the instance's address; an entry exists from loadInstance until unloadInstance.
std::map<const vst3host::HostedInstance*, FakeState>& states() {
    static std::map<const vst3host::HostedInstance*, FakeState> map;
    return map;
}

// The caller must hold mapLock. nullptr means the instance is not loaded.
FakeState* stateOf(const vst3host::HostedInstance& instance) {
    auto it = states().find(&instance);
    return it == states().end() ? nullptr : &it->second;
}

const FakeParam* paramOf(std::uint32_t id) {
    for (const FakeParam& p : kParams)
        if (p.id == id) return &p;
    return nullptr;
}

}  // namespace

namespace vst3host {

// Destruction drops the entry, so a later object at the same address starts out unloaded.
HostedInstance::~HostedInstance() { unloadInstance(*this); }

bool loadInstance(HostedInstance& instance, const std::string& path, const ClassId&, double, std::int32_t,
                  std::string& error) {
    // rfind at 0 is a prefix test. This fixed message is the one a failed insert reports back.
    if (path.rfind("fake:", 0) != 0 || path == "fake:fail") {
        error = "fake: module does not load";
        return false;
    }
    std::lock_guard<std::mutex> guard(mapLock());
    // operator[] creates the entry or reuses it, and the loop resets every value to its default,
    // so loading the same instance again starts over.
    FakeState& s = states()[&instance];
    s.empty = path == "fake:empty";
    for (const FakeParam& p : kParams) s.values[p.id] = p.defaultValue;
    return true;
}

void unloadInstance(HostedInstance& instance) {
    std::lock_guard<std::mutex> guard(mapLock());
    states().erase(&instance);
}

bool processInstance(HostedInstance& instance, float* left, float* right, std::int32_t frames) {
    std::lock_guard<std::mutex> guard(mapLock());
    FakeState* s = stateOf(instance);
    if (s == nullptr) return false;
    // For example, Gain at 0.25 gives a factor of 0.5, about -6 dB. An empty module passes audio
    // through unchanged, and a null right buffer means only the left channel is scaled.
    const float factor = s->empty ? 1.0f : static_cast<float>(2.0 * s->values[0]);
    for (std::int32_t i = 0; i < frames; ++i) {
        left[i] *= factor;
        if (right != nullptr) right[i] *= factor;
    }
    return true;
}

void setSideInput(HostedInstance&, std::int32_t, const float*, const float*) {}

std::int32_t parameterCount(HostedInstance& instance) {
    std::lock_guard<std::mutex> guard(mapLock());
    FakeState* s = stateOf(instance);
    return s == nullptr || s->empty ? 0 : static_cast<std::int32_t>(std::size(kParams));
}

bool describeParameter(HostedInstance& instance, std::int32_t index, ParameterDescription& out) {
    std::lock_guard<std::mutex> guard(mapLock());
    FakeState* s = stateOf(instance);
    if (s == nullptr || s->empty || index < 0 || index >= static_cast<std::int32_t>(std::size(kParams))) return false;
    const FakeParam& p = kParams[index];
    out.id = p.id;
    out.title = p.title;
    out.units = p.units;
    out.stepCount = p.steps;
    out.defaultValue = p.defaultValue;
    out.currentValue = s->values[p.id];
    return true;
}

bool setParameter(HostedInstance& instance, std::uint32_t id, double value) {
    std::lock_guard<std::mutex> guard(mapLock());
    FakeState* s = stateOf(instance);
    if (s == nullptr || s->empty || paramOf(id) == nullptr || std::isnan(value)) return false;
    // Clamps into 0..1, so 1.5 is stored as 1.
    s->values[id] = value < 0 ? 0 : value > 1 ? 1 : value;
    return true;
}

// Takes no lock itself; setParameter takes it.
bool setParameterFromText(HostedInstance& instance, std::uint32_t id, const std::string& text) {
    const FakeParam* p = paramOf(id);
    if (p == nullptr || text.empty()) return false;
    char* end = nullptr;
    // strtod reads the leading number and ignores a unit after it, so "-6 dB" gives -6. "inf" and
    // "nan" parse, but they fail the finiteness check.
    const double n = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(n)) return false;
    // Stepped example: "12" on Mode stores 12/24 = 0.5. Continuous text is in dB: -6 gives
    // 10^(-0.3)/2 ≈ 0.251, which doubles to a factor of about 0.501.
    if (p->steps > 0) return setParameter(instance, id, n / p->steps);
    return setParameter(instance, id, std::pow(10.0, n / 20.0) / 2.0);
}

std::string parameterText(HostedInstance&, std::uint32_t id, double value) {
    const FakeParam* p = paramOf(id);
    if (p == nullptr) return std::string();
    char text[32];
    if (p->steps > 0) {
        // Rounds to the nearest step, so 0.5 on Mode reads "mode 12".
        std::snprintf(text, sizeof text, "mode %d", static_cast<int>(std::lround(value * p->steps)));
        return text;
    }
    if (value <= 0.0) return "-inf dB";
    // Inverse of the dB mapping above: 0.5 reads "0.00 dB" and 1.0 reads "6.02 dB".
    std::snprintf(text, sizeof text, "%.2f dB", 20.0 * std::log10(2.0 * value));
    return text;
}

std::string currentParameterText(HostedInstance& instance, std::uint32_t id) {
    double value = 0.0;
    {
        std::lock_guard<std::mutex> guard(mapLock());
        FakeState* s = stateOf(instance);
        if (s == nullptr) return std::string();
        value = s->values[id];
    }
    return parameterText(instance, id, value);
}

bool findParameter(HostedInstance& instance, const std::string& text, std::uint32_t& id, std::int32_t& index) {
    // parameterCount takes mapLock itself, so this must not be called with that lock held. Titles
    // are matched case-insensitively by substring, and the first in table order wins: "mode" finds
    // id 5 at index 1.
    if (parameterCount(instance) == 0 || text.empty()) return false;
    std::string wanted = text;
    for (char& c : wanted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::size_t i = 0; i < std::size(kParams); ++i) {
        std::string title = kParams[i].title;
        for (char& c : title) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (title.find(wanted) == std::string::npos) continue;
        id = kParams[i].id;
        index = static_cast<std::int32_t>(i);
        return true;
    }
    return false;
}

void queueParameterChange(HostedInstance&, std::uint32_t, double) {}
// Saving and restoring state always report failure, and there is no editor view.
bool saveInstanceState(HostedInstance&, std::string&) { return false; }
bool restoreInstanceState(HostedInstance&, const std::string&) { return false; }
vst3::IPlugView* createEditorView(HostedInstance&) { return nullptr; }

// No instance threads exist: busy is cleared, an error is set and nullptr is returned.
InstanceThread* loadOnInstanceThread(const std::string&, const ClassId&, double, std::int32_t, std::string& error,
                                     bool& busy, std::int32_t) {
    busy = false;
    error = "fake: no instance threads";
    return nullptr;
}

HostedInstance* threadInstance(InstanceThread*) { return nullptr; }

bool runOnInstanceThread(HostedInstance& instance, const std::function<void(HostedInstance&)>& job, std::int32_t) {
    // Runs the job at once on the calling thread.
    job(instance);
    return true;
}

void releaseInstance(HostedInstance* instance) { delete instance; }

std::int32_t stopInstanceThreads(std::int32_t) { return 0; }
bool isInstanceThread() { return false; }

}  // namespace vst3host
