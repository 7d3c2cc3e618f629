// A cable of the node graph and the endpoints that are not node indexes.
#pragma once

#include <cstdint>

namespace zel {

// Cable endpoints that are not node indexes.
constexpr std::int32_t kAudioInput = -1;
constexpr std::int32_t kAudioOutput = -2;
// Side-chain source meaning "none".
constexpr std::int32_t kNoSideChain = -3;

struct Cable {
    std::int32_t from = kAudioInput;  // -1 or a node index
    std::int32_t to = kAudioOutput;   // -2 or a node index
    bool operator==(const Cable& other) const { return from == other.from && to == other.to; }
};

}  // namespace zel
