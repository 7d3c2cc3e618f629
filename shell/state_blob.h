// The state blob saved in the host project: compact JSON text with the
// instance's peer id, mixer role and channel, its rack, and the saved states
// of the graph's hosted plug-ins. Reading it into a separate record first lets
// a blob that cannot be used be refused before anything changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mixer/rack.h"

namespace zel {

// Everything a blob says, read and checked.
struct ParsedState {
    Rack rack;
    std::int32_t busMode = -1;  // -1 when absent or not a number
    std::int32_t track = -1;
    // Saved-state text of the hosted plug-in at each slot; empty where none.
    std::vector<std::string> slotStates;
};

// The blob's id: the first "id" member of the root object, either a number
// (taken as an unsigned 64-bit integer) or a non-empty string of decimal
// digits. Nothing for anything else.
std::optional<std::uint64_t> readBlobId(const std::string& text);

// Reads the blob. False (with `why` set) when it is not an object, has no
// "rack" object, or the rack is refused; `out` is then unspecified.
bool parseState(const std::string& text, ParsedState& out, std::string* why = nullptr);

// The blob's text from its parts; `rackJson` is writeRack's text and
// `slotStates` the saved-state texts by slot (empty: none).
std::string composeState(std::uint64_t id, std::int32_t track, std::int32_t busMode, const std::string& rackJson,
                         const std::vector<std::string>& slotStates);

// What is saved when building the normal blob fails.
std::string minimalState(std::uint64_t id);

}  // namespace zel
