// Receives the peer id that arrives through a connection point.
#pragma once

#include <cstdint>

namespace zel {

class PeerIdSink {
public:
    virtual void receivePeerId(std::uint64_t id) = 0;

protected:
    ~PeerIdSink() = default;
};

}  // namespace zel
