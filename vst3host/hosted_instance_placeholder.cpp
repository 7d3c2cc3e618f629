// Stand-in for plug-in hosting in builds that do not host yet: every load
// fails with a clear text, so graph nodes of plug-ins are kept but marked
// failed and pass their input through.
#include "vst3host/hosted_instance.h"

namespace vst3host {

namespace {
const char* const kNoHosting = "plug-in hosting is not available in this build";
}

// Destroying the record only resets its reported latency and tail through unloadInstance.
HostedInstance::~HostedInstance() { unloadInstance(*this); }

bool loadInstance(HostedInstance& instance, const std::string&, const ClassId&, double,
                  std::int32_t, std::string& error) {
    // The record is reset first, so a failed load leaves latency and tail at zero, as after an
    // unload.
    unloadInstance(instance);
    error = kNoHosting;
    return false;
}

void unloadInstance(HostedInstance& instance) {
    // Latency and tail are the only state this unload touches; no plug-in objects are released.
    instance.latency = 0;
    instance.tail = 0;
}

std::int32_t serviceRestart(HostedInstance& instance) {
    // Clearing the flags keeps requests from piling up between calls; 0 tells the caller no
    // restart flag was acted on.
    instance.restartRequests.store(0);  // nothing is hosted, so nothing to act on
    return 0;
}

// Returns false for every call without writing the buffers, so audio processed in place comes back
// unchanged.
bool processInstance(HostedInstance&, float*, float*, std::int32_t) { return false; }

std::int32_t forwardOutputChanges(HostedInstance& instance) {
    // Every queued output change is popped and discarded, so the queue keeps draining; none is
    // handed on, hence 0.
    OutputChange change;
    while (instance.outputChanges.pop(change)) {
    }
    return 0;
}

void setSideInput(HostedInstance&, std::int32_t, const float*, const float*) {}

std::int32_t parameterCount(HostedInstance&) { return 0; }

bool describeParameter(HostedInstance&, std::int32_t, ParameterDescription&) { return false; }

bool setParameter(HostedInstance&, std::uint32_t, double) { return false; }

bool setParameterFromText(HostedInstance&, std::uint32_t, const std::string&) { return false; }

std::string parameterText(HostedInstance&, std::uint32_t, double) { return std::string(); }

bool findParameter(HostedInstance&, const std::string&, std::uint32_t&, std::int32_t&) {
    return false;
}

InstanceThread* loadOnInstanceThread(const std::string&, const ClassId&, double, std::int32_t,
                                     std::string& error, bool& busy, std::int32_t) {
    // busy is false, so the caller sees a plain failure rather than another load in progress.
    busy = false;
    error = kNoHosting;
    return nullptr;
}

HostedInstance* threadInstance(InstanceThread*) { return nullptr; }

HostedInstance* loadIsolatedInstance(const std::string&, const ClassId&, const std::string&, double, std::int32_t,
                                     std::string& error) {
    error = kNoHosting;
    return nullptr;
}

bool runOnInstanceThread(HostedInstance& instance, const std::function<void(HostedInstance&)>& job, std::int32_t) {
    // With no instance thread, the job runs at once on the caller's thread; the timeout is unused
    // and the result is always true.
    job(instance);
    return true;
}

// Deleting runs the destructor, which unloads; deleting null does nothing, so null is ignored as
// the header states.
void releaseInstance(HostedInstance* instance) { delete instance; }

}  // namespace vst3host

namespace vst3host {

std::string currentParameterText(HostedInstance&, std::uint32_t) { return std::string(); }

bool saveInstanceState(HostedInstance&, std::string&) { return false; }

bool restoreInstanceState(HostedInstance&, const std::string&) { return false; }

vst3::IPlugView* createEditorView(HostedInstance&) { return nullptr; }

}  // namespace vst3host
