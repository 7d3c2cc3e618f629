// A hosted plug-in that runs in a process of its own (ZELPluginHost.exe, next
// to the module in the bundle): the module's side of the link. The instance
// looks like any other to the graph, the editor and the assistant's tools:
// the operations of hosted_instance.h go to the plug-in host when the
// instance's `isolated` link is set.
//
// Bounds:
//  - a block waits for its answer at most its own duration (frames / rate);
//    a block not answered by then passes its input, and the next block is
//    sent only once the late one has been answered;
//  - a plug-in host that answers no block for kHungBlockMs, or no control
//    request within that request's time-out, is taken for hung and ended;
//  - a plug-in host that ended (crashed, or was ended) fails its node: the
//    graph then shows "plug-in crashed: NAME" and passes the node's input.
#pragma once

#include <cstdint>
#include <string>

#include <vector>

#include "vst3host/hosted_instance.h"
#include "vst3host/plugin_module.h"

namespace vst3host {

// No block answered for this long: the plug-in host is hung and is ended.
constexpr std::int32_t kHungBlockMs = 1000;

// The name of the plug-in host executable in the bundle.
constexpr const char* kPluginHostExe = "ZELPluginHost.exe";

// Lists the classes of the module at `path`, as listModuleClasses does, in a
// plug-in host started for it: a module that crashes while it loads ends only
// that process, and the listing fails with "plug-in crashed: NAME".
bool listIsolatedClasses(const std::string& path, std::vector<ModuleClass>& classes, std::string& error);

// Operations of hosted_instance.h for an instance whose `isolated` is set.
void unloadIsolated(HostedInstance& instance);
bool processIsolated(HostedInstance& instance, float* left, float* right, std::int32_t frames);
std::int32_t serviceIsolatedRestart(HostedInstance& instance);
std::int32_t isolatedParameterCount(HostedInstance& instance);
bool isolatedDescribe(HostedInstance& instance, std::int32_t index, ParameterDescription& out);
bool isolatedSetParameter(HostedInstance& instance, std::uint32_t id, double value);
bool isolatedSetFromText(HostedInstance& instance, std::uint32_t id, const std::string& text);
std::string isolatedParameterText(HostedInstance& instance, std::uint32_t id, double value);
std::string isolatedCurrentText(HostedInstance& instance, std::uint32_t id);
bool isolatedFind(HostedInstance& instance, const std::string& text, std::uint32_t& id, std::int32_t& index);
bool isolatedSaveState(HostedInstance& instance, std::string& text);
bool isolatedRestoreState(HostedInstance& instance, const std::string& text);

// Whether the plug-in host has ended (crashed or ended after a hang).
bool isolatedEnded(const HostedInstance& instance);

// The plug-in's editor in the plug-in host, shown in the module's frame
// window (editor's thread; bounded like every control request). On failure
// `error` says why ("plug-in crashed: NAME" when the plug-in host ended) and
// a plug-in host that ended has finished ending, so no window of it is left.
struct IsolatedView {
    std::int32_t placement = 0;  // kViewChild or kViewOwned (isolation_block.h)
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint64_t window = 0;  // the view's window in the plug-in host
};
bool isolatedOpenEditor(HostedInstance& instance, const std::string& title, std::uint64_t frame, IsolatedView& out,
                        std::string& error);
// Closes the view; when the plug-in host does not answer it is ended and
// waited for, so the frame can be destroyed without waiting on its windows.
void isolatedCloseEditor(HostedInstance& instance);

// The whole parameter list with display texts in one request (false when the
// plug-in host did not answer).
struct IsolatedParam {
    ParameterDescription description;
    std::string displayText;
    std::string defaultText;
};
bool isolatedParamList(HostedInstance& instance, std::int32_t& count, std::vector<IsolatedParam>& out);

}  // namespace vst3host
