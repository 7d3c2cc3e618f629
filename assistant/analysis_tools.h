// The assistant's measuring tools over its copy of the latest analysis: the
// layer readings, analyze_audio, set_reference_target, render_audio and the
// arrangement tools. Each returns one compact JSON text.
#pragma once

#include <functional>
#include <string>

#include "assistant/tool_dispatch.h"
#include "base/json.h"
#include "graph/offline_render.h"

namespace zel {

struct InstanceContext;

constexpr const char* kNoAudioError = "no audio captured yet: the host has not played through this plugin";
// The loudness targets set_reference_target accepts.
constexpr double kMinTargetLufs = -70.0;
constexpr double kMaxTargetLufs = 0.0;

std::string getLoudnessTool(const ToolContext& context);
std::string getSpectrumTool(const ToolContext& context);
std::string getPitchTool(const ToolContext& context);
std::string getDynamicsTool(const ToolContext& context);
std::string getStereoTool(const ToolContext& context);
std::string getIssuesTool(const ToolContext& context);
std::string analyzeAudioTool(const ToolContext& context, bool full);
std::string setReferenceTargetTool(const JsonValue& args, ToolContext& context);
std::string renderAudioTool(const JsonValue& args, const ToolContext& context, InstanceContext* owner);

// Routes a Part of the catalogue handled here; empty when `name` is not one of them.
std::string runAnalysisTool(const std::string& name, const JsonValue& args, ToolContext& context,
                            InstanceContext* owner);

// "A4", "C#3": the nearest equal-tempered note of a frequency and its offset in cents.
void nearestNote(double hz, std::string& name, double& cents);

// How a render reaches an instance's processor (hold, sample rate). The
// plug-in's processor side installs it; without it render_audio reports that
// the instance has no audio processor.
using RenderTargetProvider = std::function<bool(InstanceContext& owner, RenderTarget& target)>;
void setRenderTargetProvider(RenderTargetProvider provider);

// The render step itself, replaceable in tests.
using RenderFunction = std::function<bool(InstanceContext& owner, double seconds, RenderResult& wet,
                                          RenderResult& dry, RenderResult& previous, std::string& error)>;
void setRenderFunction(RenderFunction render);

}  // namespace zel
