#include "tests/capture/tap_hosting.h"

#include <utility>

#include "vst3host/hosted_instance.h"

namespace taphost {

namespace {
ProcessCallback& callback() {
    static ProcessCallback process;
    return process;
}
}  // namespace

void setProcessCallback(ProcessCallback process) { callback() = std::move(process); }

}  // namespace taphost

namespace vst3host {

HostedInstance::~HostedInstance() = default;

bool loadInstance(HostedInstance&, const std::string& path, const ClassId&, double, std::int32_t,
                  std::string& error) {
    if (path == "tap") return true;
    error = "tap: no such module";
    return false;
}

void unloadInstance(HostedInstance&) {}

bool processInstance(HostedInstance&, float* left, float* right, std::int32_t frames) {
    if (taphost::callback()) taphost::callback()(left, right, frames);
    return true;
}

void setSideInput(HostedInstance&, std::int32_t, const float*, const float*) {}
bool runOnInstanceThread(HostedInstance& instance, const std::function<void(HostedInstance&)>& job, std::int32_t) {
    job(instance);
    return true;
}
std::int32_t parameterCount(HostedInstance&) { return 0; }
bool describeParameter(HostedInstance&, std::int32_t, ParameterDescription&) { return false; }
bool setParameter(HostedInstance&, std::uint32_t, double) { return false; }
bool setParameterFromText(HostedInstance&, std::uint32_t, const std::string&) { return false; }
std::string parameterText(HostedInstance&, std::uint32_t, double) { return {}; }
bool findParameter(HostedInstance&, const std::string&, std::uint32_t&, std::int32_t&) { return false; }

InstanceThread* loadOnInstanceThread(const std::string&, const ClassId&, double, std::int32_t, std::string& error,
                                     bool& busy, std::int32_t) {
    busy = false;
    error = "tap: no instance threads";
    return nullptr;
}

HostedInstance* threadInstance(InstanceThread*) { return nullptr; }

void releaseInstance(HostedInstance* instance) { delete instance; }

}  // namespace vst3host
