/*
 * Opens a graph node's editor. A plug-in loaded on another thread without an instance thread is
 * first reloaded on the calling thread, and its state, cables and bypass are put back.
 */
#include "vst3host/node_editor.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "base/log.h"
#include "graph/node_graph.h"
#include "vst3host/hosted_editor.h"

namespace vst3host {

namespace {

bool contains(const std::vector<zel::Cable>& cables, const zel::Cable& cable) {
    return std::find(cables.begin(), cables.end(), cable) != cables.end();
}

// Makes the graph's cables what they were before the node was re-inserted.
void restoreCables(zel::NodeGraph& graph, const std::vector<zel::Cable>& wanted) {
    for (const zel::Cable& c : graph.getCables()) {
        if (!contains(wanted, c)) graph.removeCable(c.from, c.to);
    }
    for (const zel::Cable& c : wanted) {
        if (!contains(graph.getCables(), c)) graph.addCable(c.from, c.to);
    }
}

// This is true only for an instance with no instance thread whose recorded owner is a different
// thread. An owner id of 0 counts as no owner.
bool belongsElsewhere(const HostedInstance& instance) {
    return instance.thread == nullptr && instance.ownerThreadId != 0 &&
           instance.ownerThreadId != GetCurrentThreadId();
}

}  // namespace

bool openNodeEditor(zel::NodeGraph& graph, std::int32_t index, const std::string& title, std::string& error) {
    HostedInstance* instance = graph.getInstance(index);
    if (instance != nullptr && belongsElsewhere(*instance)) {
        zel::NodeSummary node;
        if (!graph.getNodeSummary(index, node)) {
            error = "no plugin instance";
            return false;
        }
        std::string state;
        // The state and the cable list are taken before the node is removed, and the editor is
        // closed without waiting, so all can be applied to the new instance.
        const bool saved = saveInstanceState(*instance, state);
        const std::vector<zel::Cable> cables = graph.getCables();
        closeEditorNoWait(instance);
        graph.removeNode(index);
        graph.insertPlugin(index, node.path, node.name, node.vendor, node.classId);
        instance = graph.getInstance(index);
        // If the save failed, the new instance keeps its freshly loaded state. Cables and bypass
        // are restored either way.
        if (instance != nullptr && saved) restoreInstanceState(*instance, state);
        restoreCables(graph, cables);
        if (node.bypass != 0) graph.setBypass(index, true);
        if (instance != nullptr) zel::logLine("editor: moved plug-in to the message thread");
    }
    return openEditor(instance, title, error);
}

}  // namespace vst3host
