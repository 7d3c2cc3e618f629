/*
 * Implements the hosting calls the graph uses against a map from instance address to a small
 * FakeState, so an instance counts as loaded exactly while it has an entry. loadInstance creates
 * the entry and sets a latency of 64, unloadInstance and the destructor erase it, and the other
 * calls look the entry up through stateOf and answer false, zero or nothing without one. A mutex
 * guards the map, while Stats counts loads and releases and records the format of each load
 * attempt for tests to check after reset.
 */
#include "tests/graph/fake_hosting.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>

#include "vst3host/hosted_instance.h"

namespace fakehost {

namespace {

// The path picks the behaviour, the side pointers borrow the caller's buffers, params hold
// normalized values, and calls counts processing calls for the flaky module.
struct FakeState {
    std::string path;
    const float* sideLeft = nullptr;
    const float* sideRight = nullptr;
    double params[2] = {0.25, 0.5};
    int calls = 0;
};

std::mutex& mapLock() {
    static std::mutex lock;
    return lock;
}

std::map<const vst3host::HostedInstance*, FakeState>& states() {
    static std::map<const vst3host::HostedInstance*, FakeState> map;
    return map;
}

// The pointer is used after the lock is let go; std::map keeps an element in place until it is
// erased, which unloadInstance does.
FakeState* stateOf(const vst3host::HostedInstance& instance) {
    std::lock_guard<std::mutex> guard(mapLock());
    auto it = states().find(&instance);
    return it == states().end() ? nullptr : &it->second;
}

const char* const kTitles[2] = {"Threshold", "Ratio"};

}  // namespace

Stats& stats() {
    static Stats s;
    return s;
}

void reset() { stats() = Stats(); }

}  // namespace fakehost

namespace vst3host {

using fakehost::stateOf;

HostedInstance::~HostedInstance() { unloadInstance(*this); }

bool loadInstance(HostedInstance& instance, const std::string& path, const ClassId&, double sampleRate,
                  std::int32_t blockSize, std::string& error) {
    // Unloading first makes a reload start fresh: parameters, side inputs and the call count go
    // back to their defaults.
    unloadInstance(instance);
    // The format is recorded before the path is checked, so a refused load still shows in lastRate
    // and lastBlock.
    fakehost::stats().lastRate = sampleRate;
    fakehost::stats().lastBlock = blockSize;
    if (path != "fake:sum" && path != "fake:fails" && path != "fake:flaky") {
        error = "fake: no such module";
        return false;
    }
    std::lock_guard<std::mutex> guard(fakehost::mapLock());
    fakehost::states()[&instance].path = path;
    instance.latency = 64;
    ++fakehost::stats().loads;
    return true;
}

void unloadInstance(HostedInstance& instance) {
    std::lock_guard<std::mutex> guard(fakehost::mapLock());
    fakehost::states().erase(&instance);
    instance.latency = 0;
}

bool processInstance(HostedInstance& instance, float* left, float* right, std::int32_t frames) {
    fakehost::FakeState* s = stateOf(instance);
    if (s == nullptr || frames < 1) return false;
    // Counting from one, every even call fails and leaves the buffers as they were.
    if (s->path == "fake:flaky" && ++s->calls % 2 == 0) return false;
    if (s->path == "fake:fails") {
        for (std::int32_t i = 0; i < frames; ++i) {
            left[i] = 9.0f;
            if (right) right[i] = 9.0f;
        }
        return false;
    }
    // A null right buffer skips the right channel; a missing right side input reuses the left one.
    if (s->sideLeft != nullptr) {
        const float* sr = s->sideRight != nullptr ? s->sideRight : s->sideLeft;
        for (std::int32_t i = 0; i < frames; ++i) {
            left[i] += s->sideLeft[i];
            if (right) right[i] += sr[i];
        }
    }
    return true;
}

void setSideInput(HostedInstance& instance, std::int32_t bus, const float* left, const float* right) {
    fakehost::FakeState* s = stateOf(instance);
    // Only bus 1 is taken; the pointers are kept, not the samples, so those buffers must still
    // hold the block when processing runs.
    if (s == nullptr || bus != 1) return;
    s->sideLeft = left;
    s->sideRight = right;
}

// Runs the job at once on the calling thread and ignores the last argument.
bool runOnInstanceThread(HostedInstance& instance, const std::function<void(HostedInstance&)>& job, std::int32_t) {
    job(instance);
    return true;
}
std::int32_t parameterCount(HostedInstance& instance) { return stateOf(instance) ? 2 : 0; }

bool describeParameter(HostedInstance& instance, std::int32_t index, ParameterDescription& out) {
    fakehost::FakeState* s = stateOf(instance);
    if (s == nullptr || index < 0 || index > 1) return false;
    // Ids are 100 and 101 for indices 0 and 1, the only ids setParameter accepts.
    out.id = static_cast<std::uint32_t>(100 + index);
    out.title = fakehost::kTitles[index];
    out.units = "";
    out.stepCount = 0;
    out.defaultValue = 0.5;
    out.flags = 1;
    out.currentValue = s->params[index];
    return true;
}

bool setParameter(HostedInstance& instance, std::uint32_t id, double value) {
    fakehost::FakeState* s = stateOf(instance);
    if (s == nullptr || id < 100 || id > 101) return false;
    // Values are clamped to 0..1 before they are stored.
    s->params[id - 100] = value < 0 ? 0 : value > 1 ? 1 : value;
    return true;
}

bool setParameterFromText(HostedInstance& instance, std::uint32_t id, const std::string& text) {
    // Text is read as a percent, so 75 stores 0.75; text that atof cannot read stores 0, and only
    // empty text is refused.
    return !text.empty() && setParameter(instance, id, std::atof(text.c_str()) / 100.0);
}

std::string parameterText(HostedInstance&, std::uint32_t id, double value) {
    // Shows the id and the value as a rounded percent, so 0.75 for id 101 gives 101=75%.
    return std::to_string(id) + "=" + std::to_string(static_cast<int>(value * 100.0 + 0.5)) + "%";
}

bool findParameter(HostedInstance& instance, const std::string& text, std::uint32_t& id, std::int32_t& index) {
    if (stateOf(instance) == nullptr || text.empty()) return false;
    // Both sides are lowercased and the query may match any part of a title, Threshold tried
    // first, so RAT finds Ratio while a query found in both titles gives Threshold.
    for (int i = 0; i < 2; ++i) {
        std::string title = fakehost::kTitles[i];
        for (char& c : title) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string query = text;
        for (char& c : query) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (title.find(query) != std::string::npos) {
            id = static_cast<std::uint32_t>(100 + i);
            index = i;
            return true;
        }
    }
    return false;
}

InstanceThread* loadOnInstanceThread(const std::string&, const ClassId&, double, std::int32_t, std::string& error,
                                     bool& busy, std::int32_t) {
    // This always fails with an error, busy set to false and no thread.
    busy = false;
    error = "fake: no instance threads";
    return nullptr;
}

HostedInstance* threadInstance(InstanceThread*) { return nullptr; }

// Counts the release before deleting; the destructor then erases the instance's state.
void releaseInstance(HostedInstance* instance) {
    if (instance == nullptr) return;
    ++fakehost::stats().released;
    delete instance;
}

}  // namespace vst3host
