// Opening the editor of a graph node's hosted plug-in from the editor's
// thread. A plug-in that lives on another thread and has no instance thread
// of its own is moved to the calling thread first. Windows build only.
#pragma once

#include <cstdint>
#include <string>

namespace zel {
class NodeGraph;
}

namespace vst3host {

// Moves the node's plug-in to the calling thread when it has no instance
// thread and was loaded on another thread: its state text is saved, its
// editor closed, the node removed and the same plug-in inserted at the same
// index (loaded here), the state restored and the node's cables and bypass
// put back. Then opens the editor of the node's instance.
bool openNodeEditor(zel::NodeGraph& graph, std::int32_t index, const std::string& title, std::string& error);

}  // namespace vst3host
