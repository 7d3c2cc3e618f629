/*
 * Routes one tool call by name to its executor and returns the result as JSON text. Analysis-layer
 * tools are answered from captured features without reading arguments. Every other known name has
 * its arguments parsed first, and routed tools receive only the arguments and the owner. After
 * each call, whatever its outcome, dispatchTool calls publish on the graph owner when one is
 * given.
 */
#include "assistant/tool_dispatch.h"

#include <cstring>
#include <iterator>
#include <optional>

#include "assistant/analysis_tools.h"
#include "assistant/graph_tools.h"
#include "assistant/mix_handbook.h"
#include "assistant/mixer_tools.h"
#include "assistant/tool_args.h"
#include "assistant/user_choice_tool.h"
#include "base/json.h"
#include "mixer/session.h"

namespace zel {
namespace {

const char* const kLayerTools[] = {"get_pitch", "get_stereo", "get_issues", "get_loudness", "get_spectrum",
                                   "get_dynamics"};
const char* const kLaterTools[] = {"get_arrangement", "analyze_arrangement", "render_audio",
                                   "analyze_audio"};

bool oneOf(const std::string& name, const char* const* names, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (name == names[i]) return true;
    return false;
}

using Executor = std::string (*)(const JsonValue& args, InstanceContext* owner);

// Adapters that give the owner-free executors the common Executor signature.
std::string listPlugins(const JsonValue& args, InstanceContext*) { return listPluginsTool(args); }
std::string readMixGuide(const JsonValue& args, InstanceContext*) { return readMixGuideTool(args); }

struct Route {
    const char* name;
    Executor run;
};

const Route kRoutes[] = {
    {"list_plugins", &listPlugins},
    {"get_rack", &getRackTool},
    {"insert_plugin", &insertPluginTool},
    {"remove_plugin", &removePluginTool},
    {"bypass_plugin", &bypassPluginTool},
    {"connect_nodes", &connectNodesTool},
    {"disconnect_nodes", &disconnectNodesTool},
    {"get_plugin_parameters", &getPluginParametersTool},
    {"set_plugin_parameter", &setPluginParameterTool},
    {"get_mixer", &getMixerTool},
    {"set_channel", &setChannelTool},
    {"read_mix_guide", &readMixGuide},
    {"ask_user_choice", &askUserChoiceTool},
};

std::string run(const ToolCall& call, ToolContext& toolContext, InstanceContext* owner) {
    const std::string& name = call.name;
    if (oneOf(name, kLayerTools, std::size(kLayerTools))) {
        // This check comes before any argument handling, so these tools need no arguments and any
        // argument text is ignored.
        if (!toolContext.features.hasData)
            return errorResult("no audio captured yet: the host has not played through this plugin");
        return runAnalysisTool(name, JsonValue::object(), toolContext, owner);
    }
    const Route* route = nullptr;
    // The loop does not stop at a match; with unique route names it finds the single entry.
    for (const Route& r : kRoutes)
        if (name == r.name) route = &r;
    const bool known = route != nullptr || name == "set_reference_target" ||
                       oneOf(name, kLaterTools, std::size(kLaterTools));
    // Unknown names are refused before the arguments are parsed, so a bad name is reported even
    // when its arguments are also broken.
    if (!known) return errorResult("unknown tool: " + name);
    JsonValue args;
    std::string error;
    // A call whose arguments cannot be read is refused with the reason, so a
    // cut-off call never turns into an edit with default arguments. Only
    // analyze_audio, which merely reads, falls back to its summary.
    if (!parseToolArguments(call.arguments, args, error)) {
        if (name != "analyze_audio") return errorResult(error);
        args = JsonValue::object();
    }
    // Routed tools never see toolContext. set_reference_target and the kLaterTools names go on to
    // runAnalysisTool.
    if (route != nullptr) return route->run(args, owner);
    // The analysis, arrangement and render tools.
    return runAnalysisTool(name, args, toolContext, owner);
}

}  // namespace

// Every refusal has the shape {"error": message} as JSON text.
std::string errorResult(const std::string& message) {
    JsonValue out = JsonValue::object();
    setMember(out, "error", message);
    return writeJson(out);
}

std::string dispatchTool(const ToolCall& call, ToolContext& toolContext, InstanceContext* graphOwner) {
    std::string text = run(call, toolContext, graphOwner);
    // Called for errors and read-only tools as well.
    if (graphOwner != nullptr) publish(*graphOwner);
    return text;
}

}  // namespace zel
