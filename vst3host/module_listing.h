// Where the classes of a module are listed: in this process (the module is
// loaded here and stays loaded), or in a plug-in host started for the
// listing, so that a module that crashes or hangs while it loads never ends
// this process: always while every plug-in runs out of process, or only for
// a module that crashed while it loaded before (vst3host/crash_memory.h).
#pragma once

namespace vst3host {

enum class ModuleListing { Here, ApartAfterACrash, Apart };

void setModuleListing(ModuleListing where);
ModuleListing moduleListing();  // Here until set

}  // namespace vst3host
