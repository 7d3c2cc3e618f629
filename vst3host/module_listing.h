// Where the classes of a module are listed: in this process (the module is
// loaded here and stays loaded), or, while every plug-in is to run in a
// process of its own, in a plug-in host started for the listing, so that a
// module that crashes or hangs while it loads never ends this process.
#pragma once

namespace vst3host {

void setModulesListedApart(bool apart);
bool modulesListedApart();

}  // namespace vst3host
