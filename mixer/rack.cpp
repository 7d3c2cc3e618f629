/*
 * Reads and writes a Rack as JSON, and edits its slots and channels in place. writeRack builds a
 * JsonValue tree of slots, edges, mixer channels and terminal flags and positions, then serialises
 * it. readRack resets the rack, lets readRackInto fill it field by field, and resets it again if
 * any check fails, so a caller never sees a half-read rack. The readers treat a missing or
 * mistyped member as its default, and refuse the whole text only for bad JSON, a missing slots
 * array, or oversized strings or arrays. Channel edits go through channel(), which rebuilds the
 * eight defaults whenever the vector has another size.
 */
#include "mixer/rack.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/env.h"
#include "base/json.h"
#include "graph/builtin_param.h"

namespace zel {
namespace {

// Maps any index into 0..7: -4 gives 0 and 12 gives 7, so channel access never leaves the vector.
std::size_t clampedChannel(std::int32_t k) {
    return static_cast<std::size_t>(std::clamp<std::int32_t>(k, 0, kRackChannelCount - 1));
}

// Writes each byte as two lowercase hex digits, high nibble first: a byte 0x3c becomes "3c". A
// 16-byte id therefore gives the 32 characters readClassId expects.
std::string hexOf(const vst3host::ClassId& id) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(32);
    for (std::uint8_t byte : id) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

// Accepts either case and returns -1 for anything else, so the caller can stop.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly 32 characters, two hexadecimal digits per byte; stops at the first
// pair that is not hexadecimal (the bytes read so far stay).
void readClassId(const JsonValue& object, const char* key, vst3host::ClassId& id) {
    // A missing, non-string or wrongly sized value leaves id as it was, so a freshly made slot or
    // reset channel keeps its default class id.
    const JsonValue* value = object.find(key);
    if (value == nullptr || !value->isString() || value->string.size() != 32) return;
    for (std::size_t i = 0; i < 16; ++i) {
        const int high = hexDigit(value->string[2 * i]);
        const int low = hexDigit(value->string[2 * i + 1]);
        if (high < 0 || low < 0) return;
        // For example, the pair "3c" gives 3 * 16 + 12 = 60.
        id[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
}

// A number as a 32-bit integer, truncated; out-of-range values are clamped
// and NaN gives the fallback, so hostile input never overflows a conversion.
std::int32_t toInt(double value, std::int32_t fallback) {
    // NaN must be caught first: every comparison inside clamp is false for it, so it would pass
    // straight through to the cast.
    if (std::isnan(value)) return fallback;
    constexpr double lo = static_cast<double>(std::numeric_limits<std::int32_t>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<std::int32_t>::max());
    // Truncation comes before clamping in double, so -2.7 becomes -2 and 3e10 becomes 2147483647.
    return static_cast<std::int32_t>(std::clamp(std::trunc(value), lo, hi));
}

std::int32_t intMember(const JsonValue& object, const char* key, std::int32_t fallback) {
    const JsonValue* value = object.find(key);
    return value != nullptr && value->isNumber() ? toInt(value->number, fallback) : fallback;
}

float floatMember(const JsonValue& object, const char* key, float fallback) {
    const JsonValue* value = object.find(key);
    return value != nullptr && value->isNumber() ? static_cast<float>(value->number) : fallback;
}

bool trueMember(const JsonValue& object, const char* key) {
    const JsonValue* value = object.find(key);
    // Only a JSON true counts; a number 1 or the string "true" reads as false.
    return value != nullptr && value->isBool() && value->boolean;
}

// Strings longer than the limit make the whole text unacceptable.
bool boundedString(const JsonValue& object, const char* key, std::string& out) {
    const JsonValue* value = object.find(key);
    // An absent or non-string member clears out and is accepted, so a missing field gives an empty
    // string rather than a refusal.
    if (value == nullptr || !value->isString()) {
        out.clear();
        return true;
    }
    // Returning false here makes every caller return false, which ends the whole read.
    if (value->string.size() > kMaxRackString) return false;
    out = value->string;
    return true;
}

bool readPosition(const JsonValue& root, const char* key, float& x, float& y) {
    const JsonValue* value = root.find(key);
    // Needs two leading numbers and ignores any extra items. On false, x and y keep their earlier
    // values, which after resetRack are -1.
    if (value == nullptr || !value->isArray() || value->items.size() < 2) return false;
    if (!value->items[0].isNumber() || !value->items[1].isNumber()) return false;
    x = static_cast<float>(value->items[0].number);
    y = static_cast<float>(value->items[1].number);
    return true;
}

// Fills one slot from its object and returns false only when a string exceeds kMaxRackString.
// Absent members keep the RackSlot defaults or the fallbacks below.
bool readSlot(const JsonValue& item, RackSlot& slot) {
    if (!boundedString(item, "path", slot.path) || !boundedString(item, "name", slot.name) ||
        !boundedString(item, "vendor", slot.vendor))
        return false;
    readClassId(item, "cid", slot.classId);
    const JsonValue* bypass = item.find("bypass");
    // bypass keeps its default unless the member is a boolean.
    if (bypass != nullptr && bypass->isBool()) slot.bypass = bypass->boolean;
    slot.isolated = trueMember(item, "isolate");
    slot.x = floatMember(item, "x", 0.0f);
    slot.y = floatMember(item, "y", 0.0f);
    // -3 is also the value writeRack omits, so an omitted side-chain reads back unchanged.
    slot.sc = intMember(item, "sc", -3);
    slot.builtin = intMember(item, "builtin", 0);
    slot.param = floatMember(item, "param", -1.0f);
    // An explicit pos wins, as a number (nonzero means set) or a boolean. Without it, a position
    // counts as set when either coordinate is non-negative, so (0, 0) gives true and (-1, -1)
    // gives false.
    const JsonValue* pos = item.find("pos");
    if (pos != nullptr && pos->isNumber()) {
        slot.posSet = pos->number != 0.0;
    } else if (pos != nullptr && pos->isBool()) {
        slot.posSet = pos->boolean;
    } else {
        slot.posSet = slot.x >= 0.0f || slot.y >= 0.0f;
    }
    return true;
}

// position is the channel's index in the array, and it is also the fallback bus.
bool readChannel(const JsonValue& item, std::int32_t position, RackChannel& channel) {
    std::string label;
    if (!boundedString(item, "name", label) || !boundedString(item, "path", channel.path) ||
        !boundedString(item, "plugin", channel.name) || !boundedString(item, "vendor", channel.vendor))
        return false;
    // An empty or absent name keeps the label the channel already has, which after a reset is its
    // default "CH" label.
    if (!label.empty()) channel.label = label;
    readClassId(item, "cid", channel.classId);
    const std::int32_t bus = intMember(item, "bus", position);
    // A bus above 7 falls back to the channel's own index: for channel 2, a bus of 9 gives 2.
    channel.bus = bus > 7 ? position : bus;
    channel.bypass = trueMember(item, "bypass");
    channel.mute = trueMember(item, "mute");
    channel.solo = trueMember(item, "solo");
    channel.gainDb = floatMember(item, "gainDb", 0.0f);
    channel.pan = floatMember(item, "pan", 0.0f);
    return true;
}

// Sets terminals back to the unset -1 positions and rebuilds the eight default channels; filePath
// is not touched.
void resetRack(Rack& rack) {
    rack.slots.clear();
    rack.edges.clear();
    rack.masterInX = rack.masterInY = rack.masterOutX = rack.masterOutY = -1.0f;
    rack.masterInSet = rack.masterOutSet = false;
    rack.resetChannels();
}

// Expects a rack that resetRack has just cleared. On false it may be partly filled, which readRack
// undoes.
bool readRackInto(const std::string& text, Rack& rack) {
    std::string error;
    const JsonValue root = parseJson(text, &error);
    if (!error.empty() || !root.isObject()) return false;
    const JsonValue* slots = root.find("slots");
    // The size limit counts every entry, including the non-objects and nameless slots dropped
    // below.
    if (slots == nullptr || !slots->isArray() || slots->items.size() > kMaxRackSlots) return false;
    for (const JsonValue& item : slots->items) {
        if (!item.isObject()) continue;
        RackSlot slot;
        if (!readSlot(item, slot)) return false;
        // A slot with an empty name is still read, so its strings are still length-checked, but it
        // is not kept.
        if (!slot.name.empty()) rack.slots.push_back(std::move(slot));
    }

    const JsonValue* mixer = root.find("mixer");
    const JsonValue* channels = mixer != nullptr && mixer->isObject() ? mixer->find("channels") : nullptr;
    if (channels != nullptr && channels->isArray()) {
        // Only the first eight entries are read, and later ones are ignored rather than refused.
        // Absent or non-object entries leave that channel at its default.
        const std::size_t count = std::min<std::size_t>(channels->items.size(), kRackChannelCount);
        for (std::size_t k = 0; k < count; ++k) {
            const JsonValue& item = channels->items[k];
            if (!item.isObject()) continue;
            if (!readChannel(item, static_cast<std::int32_t>(k), rack.channels[k])) return false;
        }
    }

    const JsonValue* masterPos = root.find("masterPos");
    const JsonValue* inSet = root.find("masterInSet");
    const JsonValue* outSet = root.find("masterOutSet");
    readPosition(root, "masterIn", rack.masterInX, rack.masterInY);
    readPosition(root, "masterOut", rack.masterOutX, rack.masterOutY);
    // Without any of the three flag members, the set state is inferred from the coordinates just
    // read, as for slots.
    if (masterPos == nullptr && inSet == nullptr && outSet == nullptr) {
        rack.masterInSet = rack.masterInX >= 0.0f || rack.masterInY >= 0.0f;
        rack.masterOutSet = rack.masterOutX >= 0.0f || rack.masterOutY >= 0.0f;
    } else {
        // masterPos, when it is a number or a boolean, sets both flags, and a boolean masterInSet
        // or masterOutSet overrides it for its own terminal. For example, masterPos true with
        // masterOutSet false gives in set and out unset.
        bool both = false;
        if (masterPos != nullptr && masterPos->isNumber()) both = masterPos->number != 0.0;
        if (masterPos != nullptr && masterPos->isBool()) both = masterPos->boolean;
        rack.masterInSet = inSet != nullptr && inSet->isBool() ? inSet->boolean : both;
        rack.masterOutSet = outSet != nullptr && outSet->isBool() ? outSet->boolean : both;
    }

    const JsonValue* edges = root.find("edges");
    if (edges != nullptr && edges->isArray()) {
        // Too many edges refuses the text; items without a numeric from and to are skipped
        // instead.
        if (edges->items.size() > kMaxRackEdges) return false;
        for (const JsonValue& item : edges->items) {
            const JsonValue* from = item.find("from");
            const JsonValue* to = item.find("to");
            if (from == nullptr || to == nullptr || !from->isNumber() || !to->isNumber()) continue;
            rack.edges.push_back({toInt(from->number, -1), toInt(to->number, -2)});
        }
    }
    return true;
}

// Builds the two-number array form that readPosition reads back.
JsonValue position(float x, float y) {
    JsonValue pair = JsonValue::array();
    pushItem(pair, static_cast<double>(x));
    pushItem(pair, static_cast<double>(y));
    return pair;
}

// Appends without checking for a repeated key; each writer below adds every key once.
void add(JsonValue& object, const char* key, JsonValue value) {
    object.members.emplace_back(key, std::move(value));
}

}  // namespace

// 24 bytes hold "CH ", any int's digits with its sign, and the terminator.
std::string defaultChannelLabel(std::int32_t k) {
    char text[24];
    std::snprintf(text, sizeof text, "CH %d", static_cast<int>(k) + 1);
    return text;
}

// Every other field keeps the RackChannel default: no plug-in, 0 dB gain, zero pan, not muted.
RackChannel defaultRackChannel(std::int32_t k) {
    RackChannel channel;
    channel.label = defaultChannelLabel(k);
    channel.bus = k;
    return channel;
}

std::string Rack::defaultRackFilePath() {
    const std::string folder = envVar("APPDATA").value_or(".");
    return joinPath(joinPath(folder, "ZELAnalyzer"), "rack.json");
}

void Rack::insertPluginSlot(std::int32_t index, const std::string& path, const std::string& name,
                            const std::string& vendor, const vst3host::ClassId& classId) {
    RackSlot slot;
    slot.path = path;
    slot.name = name;
    slot.vendor = vendor;
    slot.classId = classId;
    const std::size_t at = validSlot(index) ? static_cast<std::size_t>(index) : slots.size();
    slots.insert(slots.begin() + static_cast<std::ptrdiff_t>(at), std::move(slot));
}

void Rack::insertBuiltinSlot(std::int32_t index, std::int32_t kind) {
    // Only gain and pan kinds are accepted; any other kind leaves the rack unchanged. 0.5 sits
    // midway in the normalised range.
    if (kind != kGainNode && kind != kPanNode) return;
    RackSlot slot;
    slot.name = builtinName(kind);
    slot.vendor = "ZEL";
    slot.builtin = kind;
    slot.param = 0.5f;
    const std::size_t at = validSlot(index) ? static_cast<std::size_t>(index) : slots.size();
    slots.insert(slots.begin() + static_cast<std::ptrdiff_t>(at), std::move(slot));
}

void Rack::removeSlot(std::int32_t index) {
    if (validSlot(index)) slots.erase(slots.begin() + index);
}

void Rack::moveSlot(std::int32_t from, std::int32_t to) {
    if (!validSlot(from)) return;
    // The slot is removed before to is checked, so to counts in the shortened list. For example,
    // moving index 0 to 2 in A, B, C gives B, C, A through the append branch.
    RackSlot slot = std::move(slots[static_cast<std::size_t>(from)]);
    slots.erase(slots.begin() + from);
    const std::size_t at = validSlot(to) ? static_cast<std::size_t>(to) : slots.size();
    slots.insert(slots.begin() + static_cast<std::ptrdiff_t>(at), std::move(slot));
}

void Rack::setSlotClassId(std::int32_t index, const vst3host::ClassId& classId) {
    if (validSlot(index)) slots[static_cast<std::size_t>(index)].classId = classId;
}

void Rack::setSlotParam(std::int32_t index, float param) {
    if (validSlot(index)) slots[static_cast<std::size_t>(index)].param = param;
}

void Rack::setSlotBypass(std::int32_t index, bool bypass) {
    if (validSlot(index)) slots[static_cast<std::size_t>(index)].bypass = bypass;
}

void Rack::setSlotIsolated(std::int32_t index, bool isolated) {
    if (validSlot(index)) slots[static_cast<std::size_t>(index)].isolated = isolated;
}

void Rack::setSlotSideChain(std::int32_t index, std::int32_t source) {
    if (validSlot(index)) slots[static_cast<std::size_t>(index)].sc = source;
}

void Rack::setSlotPosition(std::int32_t index, float x, float y) {
    if (!validSlot(index)) return;
    RackSlot& slot = slots[static_cast<std::size_t>(index)];
    slot.x = x;
    slot.y = y;
    // posSet true makes writeRack store "pos": true, which readSlot prefers over inference, so
    // even negative coordinates stay set.
    slot.posSet = true;
}

void Rack::clearSlots() { slots.clear(); }

void Rack::setTerminalPositions(float inX, float inY, float outX, float outY) {
    masterInX = inX;
    masterInY = inY;
    masterOutX = outX;
    masterOutY = outY;
    // Marking both terminals set makes writeRack store both positions.
    masterInSet = masterOutSet = true;
}

RackChannel& Rack::channel(std::int32_t k) {
    // A vector of any other size, including the empty one a new Rack starts with, is replaced by
    // the eight defaults before the lookup.
    if (channels.size() != kRackChannelCount) resetChannels();
    return channels[clampedChannel(k)];
}

void Rack::setChannelPlugin(std::int32_t k, const std::string& path, const std::string& name,
                            const std::string& vendor, const vst3host::ClassId& classId) {
    RackChannel& c = channel(k);
    c.path = path;
    c.name = name;
    c.vendor = vendor;
    c.classId = classId;
}

void Rack::clearChannelPlugin(std::int32_t k) {
    RackChannel& c = channel(k);
    c.path.clear();
    c.name.clear();
    c.vendor.clear();
    c.classId = {};
    // Clearing a plug-in also drops its bypass; label, bus, gain, pan, mute and solo stay.
    c.bypass = false;
}

void Rack::setChannelStrip(std::int32_t k, float gainDb, float pan, bool mute, bool solo, bool bypass) {
    RackChannel& c = channel(k);
    c.gainDb = gainDb;
    c.pan = pan;
    c.mute = mute;
    c.solo = solo;
    c.bypass = bypass;
}

void Rack::setChannelLabel(std::int32_t k, const std::string& label) {
    // An empty label restores the default for the clamped index, so k 20 gets "CH 8".
    channel(k).label = label.empty() ? defaultChannelLabel(static_cast<std::int32_t>(clampedChannel(k))) : label;
}

void Rack::resetChannels() {
    channels.clear();
    for (std::int32_t k = 0; k < kRackChannelCount; ++k) channels.push_back(defaultRackChannel(k));
}

// Label, bus and class id are not compared. A vector of another size is judged only by the entries
// it holds, so an empty one counts as default.
bool Rack::channelsOffDefaults() const {
    for (const RackChannel& c : channels) {
        if (!c.path.empty() || c.mute || c.solo || c.bypass || c.gainDb != 0.0f || c.pan != 0.0f) return true;
    }
    return false;
}

std::string writeRack(const Rack& rack) {
    JsonValue root = JsonValue::object();
    JsonValue slots = JsonValue::array();
    for (const RackSlot& slot : rack.slots) {
        JsonValue item = JsonValue::object();
        add(item, "path", slot.path);
        add(item, "name", slot.name);
        add(item, "vendor", slot.vendor);
        add(item, "cid", hexOf(slot.classId));
        add(item, "bypass", slot.bypass);
        add(item, "x", static_cast<double>(slot.x));
        add(item, "y", static_cast<double>(slot.y));
        add(item, "pos", slot.posSet);
        // Optional members are written only when off their defaults, which readSlot falls back to
        // when they are absent.
        if (slot.sc != -3) add(item, "sc", slot.sc);
        if (slot.isolated) add(item, "isolate", true);
        // param is stored only for built-in nodes; plug-in slots read it back as -1.
        if (slot.builtin != 0) {
            add(item, "builtin", slot.builtin);
            add(item, "param", static_cast<double>(slot.param));
        }
        pushItem(slots, item);
    }
    add(root, "slots", std::move(slots));

    JsonValue edges = JsonValue::array();
    for (const RackEdge& edge : rack.edges) {
        JsonValue item = JsonValue::object();
        add(item, "from", edge.from);
        add(item, "to", edge.to);
        pushItem(edges, item);
    }
    add(root, "edges", std::move(edges));

    JsonValue channels = JsonValue::array();
    for (std::int32_t k = 0; k < kRackChannelCount; ++k) {
        // A channel list of the wrong size is written as the eight defaults, so the output always
        // holds eight channels.
        const RackChannel c = rack.channels.size() == kRackChannelCount ? rack.channels[static_cast<std::size_t>(k)]
                                                                         : defaultRackChannel(k);
        JsonValue item = JsonValue::object();
        add(item, "name", c.label);
        add(item, "bus", c.bus);
        add(item, "path", c.path);
        add(item, "plugin", c.name);
        add(item, "vendor", c.vendor);
        add(item, "cid", hexOf(c.classId));
        add(item, "gainDb", static_cast<double>(c.gainDb));
        add(item, "pan", static_cast<double>(c.pan));
        add(item, "mute", c.mute);
        add(item, "solo", c.solo);
        add(item, "bypass", c.bypass);
        pushItem(channels, item);
    }
    JsonValue mixer = JsonValue::object();
    add(mixer, "channels", std::move(channels));
    add(root, "mixer", std::move(mixer));

    // The flags are always stored, so text from here takes readRackInto's explicit-flag branch.
    // Coordinates are stored only for terminals that are set.
    add(root, "masterInSet", rack.masterInSet);
    add(root, "masterOutSet", rack.masterOutSet);
    if (rack.masterInSet) add(root, "masterIn", position(rack.masterInX, rack.masterInY));
    if (rack.masterOutSet) add(root, "masterOut", position(rack.masterOutX, rack.masterOutY));
    return writeJson(root);
}

bool readRack(const std::string& text, Rack& rack) {
    // The first reset makes the read start from defaults; the second discards whatever was read
    // before a refusal.
    resetRack(rack);
    if (readRackInto(text, rack)) return true;
    resetRack(rack);
    return false;
}

}  // namespace zel
