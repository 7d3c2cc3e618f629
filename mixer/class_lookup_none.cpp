// Where plug-ins cannot be hosted no module can be listed.
#include "mixer/mixer.h"

namespace zel {

bool firstAudioClass(const std::string&, vst3host::ClassId&, std::string&, std::string&) { return false; }

}  // namespace zel
