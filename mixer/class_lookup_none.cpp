// Where plug-ins cannot be hosted no module can be listed.
#include "mixer/mixer.h"

namespace zel {

bool firstAudioClass(const std::string&, vst3host::ClassId&, std::string&, std::string&) { return false; }

bool restorableModulePath(const std::string& savedPath, const vst3host::ClassId&, const std::string&,
                          std::string& path, std::string& error) {
    path = savedPath;
    error.clear();
    return true;
}

}  // namespace zel
