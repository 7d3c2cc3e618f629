// The executors of the graph tools: finding installed modules, reading the
// graph, inserting, removing, bypassing and wiring nodes, and reading and
// setting hosted plug-in parameters, on this track or, queued as a remote
// edit, on another. Each takes the argument object and returns one compact
// JSON result text; every failure is an {"error": ...} object and leaves the
// graph, the mixer and the rack as they were.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"

namespace zel {

struct InstanceContext;

std::string listPluginsTool(const JsonValue& args);
std::string getRackTool(const JsonValue& args, InstanceContext* owner);
std::string insertPluginTool(const JsonValue& args, InstanceContext* owner);
std::string removePluginTool(const JsonValue& args, InstanceContext* owner);
std::string bypassPluginTool(const JsonValue& args, InstanceContext* owner);
std::string connectNodesTool(const JsonValue& args, InstanceContext* owner);
std::string disconnectNodesTool(const JsonValue& args, InstanceContext* owner);
std::string getPluginParametersTool(const JsonValue& args, InstanceContext* owner);
std::string setPluginParameterTool(const JsonValue& args, InstanceContext* owner);

// The built-in node a module query asks for: 1 gain when it holds "增益" or
// one of the words gain, trim, volume; else 2 pan for "声像" or the word pan;
// else 0. Words are runs of ASCII letters and digits, compared without case.
std::int32_t builtinKindForQuery(const std::string& query);

}  // namespace zel
