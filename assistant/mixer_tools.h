// The executors of the mixer tools: reading the shared eight-channel mixer and
// setting one channel's gain, pan, flags and label.
#pragma once

#include <string>

#include "base/json.h"

namespace zel {

struct InstanceContext;

std::string getMixerTool(const JsonValue& args, InstanceContext* owner);
std::string setChannelTool(const JsonValue& args, InstanceContext* owner);

// Reads a pan text: "L30", "r 20", "-15", "Centre" / "center" / "c" / "0".
// False for text without a finite number; the value is clamped to -100..100.
bool readPanText(const std::string& text, double& pan);

}  // namespace zel
