/*
 * Implements the vst3host hosting calls against a fixed table of in-memory modules named by
 * "fake:" paths, instead of plug-in files. loadInstance stores a FakeState in a global map keyed
 * by the instance's address, and every other call finds it there under fakeLock. unloadInstance,
 * which the destructor also runs, erases it. Each module's Processing kind decides what
 * processInstance does to the audio, and its FakeParam rows give the parameters, with text
 * conversion chosen by Law. A latency change on a Delay module takes effect only after
 * setParameter, processInstance, forwardOutputChanges and serviceRestart have run, in that order.
 */
#include "tests/support/fake_hosting.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vst3/controller.h"
#include "vst3host/hosted_instance.h"

namespace fakehost {
namespace {

// How a parameter's value reads as text and is taken from text.
enum class Law {
    Decibel,  // "%.2f dB" of twice the value
    Stepped,  // "mode N", N = value x steps
    Percent,  // "ID=NN%"
    Samples,  // "N samples", N = value x kDelayRange
};

// The delay range of "fake:delay": its latency parameter's value times this.
constexpr double kDelayRange = 48000.0;

// One row per parameter; describeParameter and the text calls look rows up by id or by index.
struct FakeParam {
    std::uint32_t id;
    const char* title;
    const char* units;
    std::int32_t steps;
    double defaultValue;
    // Differs from defaultValue in kHalfParams and kSumParams, so a freshly loaded instance can be
    // told apart from a reset one.
    double startValue;  // the value right after loading
    std::int32_t flags;
    Law law;
};

// Chooses processInstance's branch; Delay runs inside the locked section, and every other kind
// runs after the lock is released.
enum class Processing { Gain, Pass, Sum, Garble, Refuse, Tap, Flaky, SlowGain, Delay, Times };

// params must point at paramCount rows. latency is copied to the instance on load and is also the
// Delay kind's starting delay.
struct FakeModule {
    const char* path;
    Processing processing;
    const FakeParam* params;
    std::int32_t paramCount;
    std::int32_t latency;
};

// A gain of 0.5 gives factor 2 x 0.5 = 1.0, which reads as "0.00 dB".
const FakeParam kGainParams[] = {{0, "Gain", "dB", 0, 0.5, 0.5, 0, Law::Decibel},
                                 {5, "Mode", "", 24, 0.0, 0.0, 0, Law::Stepped},
                                 {6, "Fine Steps", "", 25, 0.0, 0.0, 0, Law::Stepped}};
// Starts at 0.25, so processing scales by 0.5 and the text reads "-6.02 dB".
const FakeParam kHalfParams[] = {{0, "Gain", "dB", 0, 0.5, 0.25, 0, Law::Decibel},
                                 {5, "Mode", "", 24, 0.0, 0.0, 0, Law::Stepped},
                                 {6, "Fine Steps", "", 25, 0.0, 0.0, 0, Law::Stepped}};
const FakeParam kSumParams[] = {{100, "Threshold", "", 0, 0.5, 0.25, 1, Law::Percent},
                                {101, "Ratio", "", 0, 0.5, 0.5, 1, Law::Percent}};

// 1000 / 48000 reads as "1000 samples", which matches the module's latency of 1000.
const FakeParam kDelayParams[] = {{0, "Latency", "samples", 0, 1000.0 / kDelayRange, 1000.0 / kDelayRange, 0, Law::Samples}};
const FakeParam kLateParams[] = {{0, "Latency", "samples", 0, 512.0 / kDelayRange, 512.0 / kDelayRange, 0, Law::Samples}};

// Matched by exact path. "fake:fail" is absent, so loading it fails, with a message of its own.
const FakeModule kModules[] = {
    {"fake:gain", Processing::Gain, kGainParams, 3, 0},
    {"fake:span", Processing::Gain, kGainParams, 3, 0},
    {"fake:half", Processing::Gain, kHalfParams, 3, 0},
    {"fake:empty", Processing::Pass, nullptr, 0, 0},
    {"fake:sum", Processing::Sum, kSumParams, 2, 0},
    {"fake:fails", Processing::Garble, kSumParams, 2, 0},
    {"fake:refuses", Processing::Refuse, nullptr, 0, 0},
    {"fake:tap", Processing::Tap, nullptr, 0, 0},
    {"fake:flaky", Processing::Flaky, nullptr, 0, 0},
    {"fake:slow", Processing::SlowGain, kHalfParams, 3, 0},
    {"fake:delay", Processing::Delay, kDelayParams, 1, 1000},
    {"fake:late", Processing::Delay, kLateParams, 1, 512},
    {"fake:times", Processing::Times, nullptr, 0, 0},
};

struct FakeState {
    const FakeModule* module = nullptr;
    // Current value per parameter id, filled from startValue at load and clamped to [0, 1] by
    // setParameter.
    std::map<std::uint32_t, double> values;
    // Stored by setSideInput and read during processing; the buffers are not copied.
    const float* sideLeft = nullptr;
    const float* sideRight = nullptr;
    // Only the Flaky kind advances this counter.
    int calls = 0;  // processing calls so far
    // "fake:delay": its delay line, the latency it runs with, the one it asked
    // for, and whether that request still has to be reported as an output change.
    std::vector<float> line;
    // Next write index into each half, always below kDelayLine.
    std::size_t written = 0;
    std::uint32_t delay = 0;
    std::uint32_t requested = 0;
    bool reportRequest = false;
};

// One slot more than the largest delay. A delay of 48000, the most that setParameter can request,
// then reads from (written + 1) mod 48001, the oldest sample.
constexpr std::size_t kDelayLine = static_cast<std::size_t>(kDelayRange) + 1;

// The delay of "fake:delay" over one block, both channels (right may be null).
void runDelay(FakeState& s, float* left, float* right, std::int32_t frames) {
    for (std::int32_t i = 0; i < frames; ++i) {
        // The read index is computed before the write. With delay 0 the sample just written is
        // read straight back; with delay 1000, the sample from 1000 frames earlier is read.
        const std::size_t read = (s.written + kDelayLine - s.delay) % kDelayLine;
        s.line[s.written] = left[i];
        // With no right channel, the left input also feeds the right half, keeping both halves in
        // step.
        s.line[kDelayLine + s.written] = right != nullptr ? right[i] : left[i];
        left[i] = s.line[read];
        if (right != nullptr) right[i] = s.line[kDelayLine + read];
        s.written = (s.written + 1) % kDelayLine;
    }
}

// Guards the states, the counters and the tap callback; never held while a
// tap callback runs.
std::mutex& fakeLock() {
    // A plain std::mutex, so no function may take it while the same thread already holds it.
    static std::mutex lock;
    return lock;
}

std::map<const vst3host::HostedInstance*, FakeState>& states() {
    // Keyed by the instance's address, so an instance must be unloaded before its memory is
    // reused.
    static std::map<const vst3host::HostedInstance*, FakeState> map;
    return map;
}

TapCallback& tapCallback() {
    static TapCallback callback;
    return callback;
}

// Under fakeLock.
FakeState* stateOf(const vst3host::HostedInstance& instance) {
    auto it = states().find(&instance);
    // The pointer stays valid until its entry is erased, since map entries never move.
    return it == states().end() ? nullptr : &it->second;
}

const FakeModule* moduleAt(const std::string& path) {
    for (const FakeModule& m : kModules)
        if (path == m.path) return &m;
    return nullptr;
}

// Looks a parameter up by id, not by position in the table.
const FakeParam* paramOf(const FakeModule* module, std::uint32_t id) {
    if (module == nullptr) return nullptr;
    for (std::int32_t i = 0; i < module->paramCount; ++i)
        if (module->params[i].id == id) return &module->params[i];
    return nullptr;
}

// The parameter `id` of the instance's module, or null (also when not loaded).
const FakeParam* paramOf(vst3host::HostedInstance& instance, std::uint32_t id) {
    // Takes fakeLock itself, so callers must not already hold it.
    std::lock_guard<std::mutex> guard(fakeLock());
    const FakeState* s = stateOf(instance);
    return s != nullptr ? paramOf(s->module, id) : nullptr;
}

std::string lowered(std::string text) {
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

Stats& stats() {
    static Stats s;
    return s;
}

void reset() {
    std::lock_guard<std::mutex> guard(fakeLock());
    // Zeroes every counter under the lock that guards their updates.
    stats() = Stats();
}

void setTapCallback(TapCallback callback) {
    std::lock_guard<std::mutex> guard(fakeLock());
    // Replaced under the lock; processInstance copies the callback under the lock and calls the
    // copy after releasing it.
    tapCallback() = std::move(callback);
}

}  // namespace fakehost

namespace vst3host {

using fakehost::fakeLock;
using fakehost::FakeParam;
using fakehost::FakeState;
using fakehost::Law;
using fakehost::Processing;
using fakehost::stateOf;
using fakehost::runDelay;
using fakehost::kDelayRange;
using fakehost::kDelayLine;

// The destructor drops the instance's state, so a destroyed instance leaves no entry keyed by its
// address.
HostedInstance::~HostedInstance() { unloadInstance(*this); }

bool loadInstance(HostedInstance& instance, const std::string& path, const ClassId&, double sampleRate,
                  std::int32_t blockSize, std::string& error) {
    // Runs before the lock is taken, because unloadInstance takes the lock itself.
    unloadInstance(instance);
    std::lock_guard<std::mutex> guard(fakeLock());
    // The rate and block size are recorded even when the load then fails.
    fakehost::stats().lastRate = sampleRate;
    fakehost::stats().lastBlock = blockSize;
    const fakehost::FakeModule* module = fakehost::moduleAt(path);
    if (module == nullptr) {
        error = path == "fake:fail" ? "fake: module does not load" : "fake: no such module";
        return false;
    }
    // operator[] creates the entry; the unload above ensures it starts empty.
    FakeState& s = fakehost::states()[&instance];
    s.module = module;
    for (std::int32_t i = 0; i < module->paramCount; ++i) s.values[module->params[i].id] = module->params[i].startValue;
    instance.latency = module->latency;
    if (module->processing == Processing::Delay) {
        s.line.assign(2 * kDelayLine, 0.0f);
        // The delay runs at the module's latency from the start, with no pending request.
        s.delay = s.requested = static_cast<std::uint32_t>(module->latency);
    }
    ++fakehost::stats().loads;
    return true;
}

void unloadInstance(HostedInstance& instance) {
    std::lock_guard<std::mutex> guard(fakeLock());
    fakehost::states().erase(&instance);
    instance.latency = 0;
    instance.tail = 0;
}

// Copies what it needs under the lock and then processes without it, so a tap callback runs
// unlocked. It returns false when there is no state or frames is below 1.
bool processInstance(HostedInstance& instance, float* left, float* right, std::int32_t frames) {
    Processing processing = Processing::Pass;
    float factor = 1.0f;
    const float* sideLeft = nullptr;
    const float* sideRight = nullptr;
    fakehost::TapCallback tap;
    {
        std::lock_guard<std::mutex> guard(fakeLock());
        FakeState* s = stateOf(instance);
        if (s == nullptr || frames < 1) return false;
        processing = s->module->processing;
        if (processing == Processing::Gain || processing == Processing::SlowGain)
            factor = static_cast<float>(2.0 * s->values[0]);
        // Every second call fails: call 1 succeeds, call 2 returns false, call 3 succeeds.
        if (processing == Processing::Flaky && ++s->calls % 2 == 0) return false;
        // Runs under the lock because it mutates the delay line.
        if (processing == Processing::Delay) {
            if (s->reportRequest) {  // the new latency, reported as an output change
                s->reportRequest = false;
                // Reports the requested value of parameter 0 once per setParameter call, while the
                // delay keeps its old length until serviceRestart.
                instance.outputChanges.push(0, s->values[0]);
            }
            runDelay(*s, left, right, frames);
            return true;
        }
        sideLeft = s->sideLeft;
        // A side input with only a left channel feeds both output channels.
        sideRight = s->sideRight != nullptr ? s->sideRight : s->sideLeft;
        if (processing == Processing::Tap) tap = fakehost::tapCallback();
    }
    switch (processing) {
        case Processing::SlowGain: {
            // Busy-waits about one millisecond before applying the gain.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
            while (std::chrono::steady_clock::now() < until) {
            }
        }
            [[fallthrough]];
        case Processing::Gain:
            for (std::int32_t i = 0; i < frames; ++i) {
                left[i] *= factor;
                if (right != nullptr) right[i] *= factor;
            }
            return true;
        case Processing::Sum:
            // Without a side input the audio passes through unchanged.
            if (sideLeft != nullptr) {
                for (std::int32_t i = 0; i < frames; ++i) {
                    left[i] += sideLeft[i];
                    if (right != nullptr) right[i] += sideRight[i];
                }
            }
            return true;
        case Processing::Times:
            for (std::int32_t i = 0; i < frames; ++i) {
                // Without a side input the output is silence.
                left[i] *= sideLeft != nullptr ? sideLeft[i] : 0.0f;
                if (right != nullptr) right[i] *= sideRight != nullptr ? sideRight[i] : 0.0f;
            }
            return true;
        case Processing::Delay:  // run under the lock above
            return true;
        case Processing::Garble:
            for (std::int32_t i = 0; i < frames; ++i) {
                // Overwrites the output and then reports failure, so callers see changed audio
                // together with false.
                left[i] = 9.0f;
                if (right != nullptr) right[i] = 9.0f;
            }
            return false;
        case Processing::Refuse:
            return false;
        case Processing::Tap:
            if (tap) tap(left, right, frames);
            return true;
        case Processing::Pass:
        case Processing::Flaky:
            return true;
    }
    return false;
}

// Only bus 1 is stored, and only for a loaded instance; other calls are ignored.
void setSideInput(HostedInstance& instance, std::int32_t bus, const float* left, const float* right) {
    std::lock_guard<std::mutex> guard(fakeLock());
    FakeState* s = stateOf(instance);
    if (s == nullptr || bus != 1) return;
    s->sideLeft = left;
    s->sideRight = right;
}

std::int32_t parameterCount(HostedInstance& instance) {
    std::lock_guard<std::mutex> guard(fakeLock());
    const FakeState* s = stateOf(instance);
    return s != nullptr ? s->module->paramCount : 0;
}

bool describeParameter(HostedInstance& instance, std::int32_t index, ParameterDescription& out) {
    std::lock_guard<std::mutex> guard(fakeLock());
    FakeState* s = stateOf(instance);
    // index is the position in the module's table, not the parameter id.
    if (s == nullptr || index < 0 || index >= s->module->paramCount) return false;
    const FakeParam& p = s->module->params[index];
    out.id = p.id;
    out.title = p.title;
    out.units = p.units;
    out.stepCount = p.steps;
    out.defaultValue = p.defaultValue;
    out.flags = p.flags;
    out.currentValue = s->values[p.id];
    return true;
}

bool setParameter(HostedInstance& instance, std::uint32_t id, double value) {
    std::lock_guard<std::mutex> guard(fakeLock());
    FakeState* s = stateOf(instance);
    // Fails for an unloaded instance, an unknown id, or a NaN value.
    if (s == nullptr || fakehost::paramOf(s->module, id) == nullptr || std::isnan(value)) return false;
    s->values[id] = value < 0 ? 0 : value > 1 ? 1 : value;
    if (s->module->processing == Processing::Delay) {
        // The value is clamped before it is converted; for example, 0.5 requests lround(0.5 x
        // 48000) = 24000 samples.
        s->requested = static_cast<std::uint32_t>(std::lround(s->values[id] * kDelayRange));
        s->reportRequest = true;
    }
    return true;
}

// Drains the whole queue even without a state, but counts changes only when a state exists.
std::int32_t forwardOutputChanges(HostedInstance& instance) {
    std::lock_guard<std::mutex> guard(fakeLock());
    const FakeState* s = stateOf(instance);
    std::int32_t forwarded = 0;
    OutputChange change;
    while (instance.outputChanges.pop(change)) {
        if (s == nullptr) continue;
        ++forwarded;
        ++fakehost::stats().forwarded;
        // The controller learns the new latency and asks its host to restart.
        if (s->module->processing == Processing::Delay && change.id == 0)
            instance.restartRequests.fetch_or(vst3::kLatencyChanged);
    }
    return forwarded;
}

std::int32_t serviceRestart(HostedInstance& instance) {
    // The flags are cleared before the lock is taken, so they are consumed even when no state
    // exists.
    const std::int32_t flags = instance.restartRequests.exchange(0);
    std::lock_guard<std::mutex> guard(fakeLock());
    FakeState* s = stateOf(instance);
    if (flags == 0 || s == nullptr) return 0;
    if ((flags & vst3::kLatencyChanged) != 0 && s->module->processing == Processing::Delay) {
        s->delay = s->requested;
        instance.latency = static_cast<std::int32_t>(s->requested);
    }
    // Any other requested flags are dropped from the result.
    return flags & (vst3::kLatencyChanged | vst3::kParamValuesChanged | vst3::kParamTitlesChanged);
}

bool setParameterFromText(HostedInstance& instance, std::uint32_t id, const std::string& text) {
    // The lookup's lock is released before setParameter takes it again.
    const FakeParam* p = fakehost::paramOf(instance, id);
    if (p == nullptr || text.empty()) return false;
    char* end = nullptr;
    // strtod reads the leading number and ignores the rest, so "6 dB", "mode 12" and "25%" are all
    // accepted.
    const double n = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(n)) return false;
    switch (p->law) {
        // "0" gives 10^0 / 2 = 0.5, which is 0 dB; "6" gives about 0.998. Values outside [0, 1]
        // are clamped by setParameter.
        case Law::Decibel: return setParameter(instance, id, std::pow(10.0, n / 20.0) / 2.0);
        // With 24 steps, "12" gives 0.5.
        case Law::Stepped: return setParameter(instance, id, n / p->steps);
        case Law::Percent: return setParameter(instance, id, n / 100.0);
        case Law::Samples: return setParameter(instance, id, n / kDelayRange);
    }
    return false;
}

std::string parameterText(HostedInstance& instance, std::uint32_t id, double value) {
    const FakeParam* p = fakehost::paramOf(instance, id);
    if (p == nullptr) return std::string();
    char text[48];
    switch (p->law) {
        case Law::Decibel:
            // Zero and negative values would have no logarithm, so they read as "-inf dB".
            if (value <= 0.0) return "-inf dB";
            std::snprintf(text, sizeof text, "%.2f dB", 20.0 * std::log10(2.0 * value));
            break;
        case Law::Stepped:
            std::snprintf(text, sizeof text, "mode %d", static_cast<int>(std::lround(value * p->steps)));
            break;
        case Law::Percent:
            // Written as the id, "=", then the rounded percentage; for example id 100 at 0.25
            // reads "100=25%".
            std::snprintf(text, sizeof text, "%u=%d%%", static_cast<unsigned>(id), static_cast<int>(value * 100.0 + 0.5));
            break;
        case Law::Samples:
            std::snprintf(text, sizeof text, "%ld samples", std::lround(value * kDelayRange));
            break;
    }
    return text;
}

std::string currentParameterText(HostedInstance& instance, std::uint32_t id) {
    double value = 0.0;
    {
        std::lock_guard<std::mutex> guard(fakeLock());
        FakeState* s = stateOf(instance);
        // The value is copied under the lock, and the lock is released before parameterText takes
        // it again.
        if (s == nullptr || fakehost::paramOf(s->module, id) == nullptr) return std::string();
        value = s->values[id];
    }
    return parameterText(instance, id, value);
}

// Finds the first parameter, in table order, whose title contains text, ignoring case. For
// example, "steps" finds "Fine Steps" at index 2 of the gain table.
bool findParameter(HostedInstance& instance, const std::string& text, std::uint32_t& id, std::int32_t& index) {
    if (text.empty()) return false;
    std::lock_guard<std::mutex> guard(fakeLock());
    const FakeState* s = stateOf(instance);
    if (s == nullptr) return false;
    const std::string wanted = fakehost::lowered(text);
    for (std::int32_t i = 0; i < s->module->paramCount; ++i) {
        if (fakehost::lowered(s->module->params[i].title).find(wanted) == std::string::npos) continue;
        id = s->module->params[i].id;
        index = i;
        return true;
    }
    return false;
}

void queueParameterChange(HostedInstance&, std::uint32_t, double) {}
// Saving and restoring state always fail, and editors are never created.
bool saveInstanceState(HostedInstance&, std::string&) { return false; }
bool restoreInstanceState(HostedInstance&, const std::string&) { return false; }
vst3::IPlugView* createEditorView(HostedInstance&) { return nullptr; }

// Thread-hosted loading always fails, with busy cleared and an error message set.
InstanceThread* loadOnInstanceThread(const std::string&, const ClassId&, double, std::int32_t, std::string& error,
                                     bool& busy, std::int32_t) {
    busy = false;
    error = "fake: no instance threads";
    return nullptr;
}

HostedInstance* threadInstance(InstanceThread*) { return nullptr; }

HostedInstance* loadIsolatedInstance(const std::string&, const ClassId&, const std::string&, double, std::int32_t,
                                     std::string& error) {
    error = "fake: no plug-in host processes";
    return nullptr;
}

// Runs the job at once on the calling thread and ignores the last argument.
bool runOnInstanceThread(HostedInstance& instance, const std::function<void(HostedInstance&)>& job, std::int32_t) {
    job(instance);
    return true;
}

void releaseInstance(HostedInstance* instance) {
    if (instance == nullptr) return;
    {
        // The counter's lock is released before the delete, because the destructor's
        // unloadInstance takes the same lock.
        std::lock_guard<std::mutex> guard(fakeLock());
        ++fakehost::stats().released;
    }
    delete instance;
}

// There are never any instance threads, so none are stopped and no thread counts as one.
std::int32_t stopInstanceThreads(std::int32_t) { return 0; }
bool isInstanceThread() { return false; }

}  // namespace vst3host
