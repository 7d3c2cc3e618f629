// The editor view for the controller (null where there is no editor: the
// native build).
#pragma once

#include "vst3/view.h"

namespace zel {

struct InstanceContext;

// A new view (count 1) on `owner`, or on the default context when null.
vst3::IPlugView* createAnalyzerView(InstanceContext* owner);

}  // namespace zel
