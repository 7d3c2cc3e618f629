// An edit one instance makes to another track's graph: queued in the session
// and applied by the track's own instance on its own thread.
#pragma once

#include <cstdint>
#include <string>

#include "vst3host/hosted_instance.h"

namespace zel {

enum RemoteEditKind : std::int32_t {
    kEditInsert = 0,        // a node (built-in or hosted plug-in) with its slot
    kEditRemove = 1,        // the node at index
    kEditBypass = 2,        // the node's bypass to flag
    kEditAddCable = 3,      // from -> to
    kEditRemoveCable = 4,   // from -> to
    kEditParam = 5,         // by text, or by value x when the text is empty
    kEditMoveSlot = 6,      // slot to (x, y)
    kEditMovePort = 7,      // input (index -1) or output (-2) port to (x, y)
    kEditOpenEditor = 8,    // the node's plug-in editor
    kEditSendToTrack = 9,   // the node to target track; flag 1 copy, 0 move
    kEditSideChain = 10,    // the node's side-chain source to x
    kEditIsolate = 11,      // the node's plug-in into a process of its own (flag 1) or back (0)
    kEditRestart = 12,      // the node's plug-in started again with its last saved state
};

struct RemoteEdit {
    std::int32_t track = 0;
    std::int32_t kind = kEditInsert;
    std::string path;
    std::string name;
    std::string vendor;
    vst3host::ClassId classId{};
    std::int32_t builtinKind = 0;  // 0 hosted plug-in, 1 gain, 2 pan
    std::int32_t index = -1;
    std::int32_t from = -1;
    std::int32_t to = -2;
    std::string text;
    std::uint32_t paramId = 0;
    double x = 0.0;
    double y = 0.0;
    std::int32_t targetTrack = -1;
    std::uint8_t flag = 0;
    std::uint8_t autoWire = 0;
};

}  // namespace zel
