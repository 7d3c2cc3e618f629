// One class of a plug-in factory as the host reads it, whichever of the
// factory's three class descriptions answers: getClassInfo, else
// getClassInfoUnicode (IPluginFactory3), else getClassInfo2 (IPluginFactory2).
// Modules whose class names lie outside ASCII often answer only the latter two.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "vst3/vst3.h"

namespace vst3host {

struct ClassRecord {
    std::array<std::uint8_t, 16> classId{};  // COM-compatible byte order
    std::int32_t cardinality = 0;
    std::string category;
    std::string name;     // UTF-8
    std::string vendor;   // UTF-8; empty without an extended description
    std::string version;  // UTF-8
    std::string sdkVersion;
    std::string subCategories;
    std::uint32_t classFlags = 0;
    bool extended = false;  // flags, sub-categories, vendor and versions were described
};

// Class `index` of `factory`; `factory2` and `factory3` are the factory's
// newer interfaces or null. The extended fields and the name come from
// getClassInfoUnicode when it answers (its name is the full one), else from
// getClassInfo2 (whose name is used only when getClassInfo fails); id,
// cardinality and category from getClassInfo when it answers. Every text is
// valid UTF-8. False when no description answers.
bool readClassRecord(vst3::IPluginFactory* factory, vst3::IPluginFactory2* factory2, vst3::IPluginFactory3* factory3,
                     vst3::int32 index, ClassRecord& out);

}  // namespace vst3host
