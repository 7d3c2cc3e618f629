// Turning one tool call of the model into one result text: routing by name,
// reading the arguments, and republishing the edited graph to the session.
#pragma once

#include <string>

#include "analysis/feature_report.h"
#include "assistant/tool_call.h"

namespace zel {

struct InstanceContext;

// What the analysis tools read: the assistant's copy of the latest report and
// the session's loudness target (set_reference_target changes it).
struct ToolContext {
    FeatureReport features;
    double targetLufs = kDefaultTargetLufs;
};

// The compact JSON text of {"error": message}.
std::string errorResult(const std::string& message);

// Runs one tool call on the assistant's worker. `graphOwner` is the instance
// whose graph the assistant edits, or null. Names are compared byte for
// byte; arguments that are not a JSON object, lack a required member or hold
// a value of the wrong kind are answered with an error naming the problem,
// and nothing is changed.
std::string dispatchTool(const ToolCall& call, ToolContext& toolContext, InstanceContext* graphOwner);

}  // namespace zel
