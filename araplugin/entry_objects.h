// The two VST 3 companion objects through which a host reaches ARA: the main
// factory (from the plug-in factory's ARA class, or the processor) and the
// entry point of one component.
#pragma once

#include <memory>

#include "vst3/types.h"

namespace araplugin {

class PlaybackBinding;

// A new main factory asked for `iid`; only the reference handed out keeps it.
vst3::tresult createMainFactory(const char* iid, void** obj);
// A new entry point of the component whose binding is `binding`, asked for
// `iid`; only the reference handed out keeps it.
vst3::tresult createEntryPoint(const std::shared_ptr<PlaybackBinding>& binding, const char* iid, void** obj);

}  // namespace araplugin
