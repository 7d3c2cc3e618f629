// The instance the user is working with: the one whose editor was attached or
// clicked last. The capture is meant to describe that instance's track.
#pragma once

#include <cstdint>

namespace zel {

// Records the peer id of the instance the user works with now (0: none).
void setCurrentInstance(std::uint64_t peerId);
std::uint64_t currentInstance();

}  // namespace zel
