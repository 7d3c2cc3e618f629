// The root interface and the plug-in base interface.
#pragma once

#include "vst3/types.h"

namespace vst3 {

// Roots every interface here: queryInterface finds another interface by its 16-byte ID, and addRef
// and release count references. IPluginBase adds initialize, which takes the host context, and
// terminate.
class FUnknown {
public:
    static constexpr Uid iid = makeUid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
    virtual tresult VST3_API queryInterface(const char* iid, void** obj) = 0;
    virtual uint32 VST3_API addRef() = 0;
    virtual uint32 VST3_API release() = 0;
};

class IPluginBase : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
    virtual tresult VST3_API initialize(FUnknown* context) = 0;
    virtual tresult VST3_API terminate() = 0;
};

}  // namespace vst3
