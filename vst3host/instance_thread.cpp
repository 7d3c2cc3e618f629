// Threaded hosting is not built yet: a load requested on an instance thread
// fails with a clear text, and every instance lives on the thread that loaded it.
#include "vst3host/hosted_instance.h"

namespace vst3host {

InstanceThread* loadOnInstanceThread(const std::string&, const ClassId&, double, std::int32_t, std::string& error,
                                     bool& busy, std::int32_t) {
    busy = false;
    error = "plug-in threads are not available in this build";
    return nullptr;
}

HostedInstance* threadInstance(InstanceThread*) { return nullptr; }

void releaseInstance(HostedInstance* instance) {
    if (instance == nullptr) return;
    unloadInstance(*instance);
    delete instance;
}

}  // namespace vst3host
