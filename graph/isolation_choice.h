// Which hosted plug-ins run in a process of their own: the default for new
// nodes (never, the classes that crashed before, always) and the crash
// memory the hosting layer keeps. Each node also has its own switch
// (GraphNode::isolated), kept in the rack and the saved state.
#pragma once

#include <cstdint>
#include <string>

#include "vst3host/hosted_instance.h"

namespace zel {

enum class IsolationDefault : std::int32_t { Never = 0, CrashedBefore = 1, Always = 2 };

IsolationDefault isolationDefault();
void setIsolationDefault(IsolationDefault mode);

// The settings file's words for the modes: "never", "crashed", "always";
// anything else reads as "crashed".
const char* isolationDefaultName(IsolationDefault mode);
IsolationDefault parseIsolationDefault(const std::string& text);

// Whether a new node of this class runs out of process (with "crashed
// before", as the hosting layer's crash memory says: vst3host/crash_memory.h).
bool runsIsolated(const vst3host::ClassId& classId);

}  // namespace zel
