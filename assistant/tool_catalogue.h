// The fixed list of tools the assistant's model may call, in the function
// form of the chat-completions protocol.
#pragma once

#include <cstddef>

#include "base/json.h"

namespace zel {

constexpr std::size_t kToolCount = 22;

// The 22 catalogue entries: {"type":"function","function":{"name",
// "description","parameters":{"type":"object","properties","required"}}}.
// The same for every request; built afresh on each call.
JsonValue toolCatalogue();

// Whether `name` is a catalogue entry (byte for byte).
bool isCatalogueTool(const char* name);

}  // namespace zel
