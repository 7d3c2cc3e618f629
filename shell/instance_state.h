// Saving an instance context as a state blob and applying a blob to it: the
// graph rebuilt from the rack with its hosted plug-ins' own states, the shared
// mixer restored when nobody populated it yet, role and channel taken, and
// the context republished.
#pragma once

#include <string>

namespace zel {

struct InstanceContext;

// The blob of the context; the minimal blob when building it fails. Changes
// nothing in the context.
std::string serializeState(InstanceContext& context);

// Applies a blob. A blob that cannot be read changes nothing and gives false.
bool applyState(InstanceContext& context, const std::string& text);

// The restore that waits for activation: an empty graph is rebuilt from a
// rack that has slots, plug-ins awaiting a reload for a new processing format
// are reloaded keeping their states, then the mixer is restored.
void restorePendingState(InstanceContext& context);

}  // namespace zel
