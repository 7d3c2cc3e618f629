// The storable description of one instance's work: the nodes and cables of
// its graph as the editor lays them out, the canvas positions of the two
// terminals and the eight mixer channels; its compact JSON form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vst3host/hosted_instance.h"

namespace zel {

constexpr std::int32_t kRackChannelCount = 8;

// Limits a rack read from text must keep; larger input is refused whole.
constexpr std::size_t kMaxRackSlots = 1024;
constexpr std::size_t kMaxRackEdges = 16384;
constexpr std::size_t kMaxRackString = 4096;

// A slot or channel without a plug-in class (a built-in node, an empty channel).
inline bool isZero(const vst3host::ClassId& id) {
    for (std::uint8_t byte : id)
        if (byte != 0) return false;
    return true;
}

struct RackSlot {
    std::string path;
    std::string name;
    std::string vendor;
    vst3host::ClassId classId{};
    std::int32_t builtin = 0;  // 0 hosted plug-in, 1 gain, 2 pan
    float param = -1.0f;       // built-in node's normalised value; -1 for plug-ins
    bool bypass = false;
    float x = 0.0f;
    float y = 0.0f;
    bool posSet = false;
    std::int32_t sc = -3;  // side-chain source; -3 none
    bool isolated = false;  // the plug-in runs in a process of its own
};

struct RackEdge {
    std::int32_t from = -1;
    std::int32_t to = -2;
    bool operator==(const RackEdge& other) const { return from == other.from && to == other.to; }
};

struct RackChannel {
    std::string label;
    std::string path;
    std::string name;
    std::string vendor;
    vst3host::ClassId classId{};
    std::int32_t bus = 0;
    bool bypass = false;
    bool mute = false;
    bool solo = false;
    float gainDb = 0.0f;
    float pan = 0.0f;
};

// "CH %d" with k + 1.
std::string defaultChannelLabel(std::int32_t k);
RackChannel defaultRackChannel(std::int32_t k);

struct Rack {
    std::vector<RackSlot> slots;
    std::vector<RackEdge> edges;
    std::vector<RackChannel> channels;  // exactly eight once touched
    float masterInX = -1.0f, masterInY = -1.0f;
    float masterOutX = -1.0f, masterOutY = -1.0f;
    bool masterInSet = false;
    bool masterOutSet = false;
    std::string filePath = defaultRackFilePath();

    // The value of APPDATA (or "." when unset) + "\ZELAnalyzer\rack.json".
    static std::string defaultRackFilePath();

    // Slots. An index below 0 or beyond the end appends; the others ignore
    // indexes outside the list.
    void insertPluginSlot(std::int32_t index, const std::string& path, const std::string& name,
                          const std::string& vendor, const vst3host::ClassId& classId);
    void insertBuiltinSlot(std::int32_t index, std::int32_t kind);
    void removeSlot(std::int32_t index);
    void moveSlot(std::int32_t from, std::int32_t to);
    void setSlotClassId(std::int32_t index, const vst3host::ClassId& classId);
    void setSlotParam(std::int32_t index, float param);
    void setSlotBypass(std::int32_t index, bool bypass);
    void setSlotIsolated(std::int32_t index, bool isolated);
    void setSlotSideChain(std::int32_t index, std::int32_t source);
    void setSlotPosition(std::int32_t index, float x, float y);
    void clearSlots();
    void setTerminalPositions(float inX, float inY, float outX, float outY);

    // Channels: k is clamped to 0..7; the eight defaults are made first when
    // the list is not eight long.
    RackChannel& channel(std::int32_t k);
    void setChannelPlugin(std::int32_t k, const std::string& path, const std::string& name,
                          const std::string& vendor, const vst3host::ClassId& classId);
    void clearChannelPlugin(std::int32_t k);
    void setChannelStrip(std::int32_t k, float gainDb, float pan, bool mute, bool solo, bool bypass);
    void setChannelLabel(std::int32_t k, const std::string& label);
    void resetChannels();
    bool channelsOffDefaults() const;

    bool validSlot(std::int32_t index) const {
        return index >= 0 && static_cast<std::size_t>(index) < slots.size();
    }
};

// Compact JSON text of the rack.
std::string writeRack(const Rack& rack);
// Replaces the rack by the one the text describes (the path stays). False for
// unparsable text, a root that is not an object, a missing "slots" array, or
// more slots, edges or longer strings than the limits above; the rack is then
// the reset one.
bool readRack(const std::string& text, Rack& rack);

}  // namespace zel
